# Bar map of the simulated cards as the monitor reads it: card 0's BAR01
# size, slot address and BAR bases.
print "0:\n";
print "  BAR01_SIZE: 0x1000000000\n";
print "  SLOT_NUM: \"0000:00:00.0\"\n";
print "  BAR0: 0xd000_0000_0000\n";
print "  BAR2: 0xd001_0000_0000\n";
print "  BAR4: 0xd002_0000_0000\n";
