# Stands in for the bar-map preprocessing script: prints the map of card 1,
# with the argument it was given as the slot text.
print "1:\n";
print "  BAR01_SIZE: 0x800000000\n";
print "  SLOT_NUM: \"$ARGV[0]\"\n";
print "  BAR0: 0xd000_0000\n";
print "  BAR1: 0x1111\n";
print "  BAR2: 0xe0000000\n";
print "  BAR3: 0x0\n";
print "  BAR5: ff00;note\n";
print "9:\n  BAR0: 0x1\n";
