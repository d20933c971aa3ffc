// Comparators: how an expected and an actual 64-bit value are reduced,
// interpreted and related, and the check-and-report step of one register.
#include <cstring>
#include <string_view>

#include "ft_monitor.h"

namespace {
// An unknown operator and a relation that does not hold both return false, so *known is what tells
// them apart. For float and double the usual NaN rules apply: with a NaN on either side "!=" is
// the one operator that holds.
template <class T>
bool relate(std::string_view op, T a, T b, bool* known) {
  *known = true;
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == ">=") return a >= b;
  if (op == ">") return a > b;
  if (op == "<=") return a <= b;
  if (op == "<") return a < b;
  *known = false;
  return false;
}

// Drops underscores and spaces but no other blank characters. make_comparator() counts words by
// text length, so grouping marks have to go first: "0123_4567 89AB_CDEF" must count as 16 digits.
std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '_' && c != ' ') out.push_back(c);
  return out;
}

// The first n non-empty pieces of text between ',' (as split() gives them),
// without allocating: a memory compare evaluates a comparator per word.
int comparator_fields(std::string_view text, std::string_view* fields, int n) {
  // The pieces are views into text, so the caller's string has to outlive them. Anything after the
  // nth piece is left unread.
  int count = 0;
  size_t pos = 0;
  // The bound is <= so that a text ending in a comma still ends cleanly. With no comma left, next
  // becomes text.size() and pos one more than that, which stops the loop.
  while (count < n && pos <= text.size()) {
    size_t next = text.find(',', pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) fields[count++] = text.substr(pos, next - pos);
    pos = next + 1;
  }
  return count;
}
}  // namespace

// The comparator reads "operator,type,size", for example ">=,sfix,4BL". The size step first moves
// the chosen part to the top of the word, then the type step interprets it. A comparator that
// cannot be read yields false, which compare_user_reg() counts as a mismatch.
bool Util::compare_by_comparator(uint64_t first, uint64_t second, const std::string& comparator) {
  std::string_view fields[3];
  if (comparator_fields(comparator, fields, 3) < 3) {
    output_mes("No such comparator format %s\n", comparator.c_str());
    return false;
  }
  const std::string_view op = fields[0], type = fields[1], size = fields[2];

  uint64_t a = first, b = second;
  if (size == "8B") {
  } else if (size == "4BU") {
    // The upper half stays in place with the lower half zeroed, so its sign bit is already bit 63
    // and the 64-bit relations order it correctly.
    a &= 0xFFFFFFFF00000000ULL;
    b &= 0xFFFFFFFF00000000ULL;
  } else if (size == "4BL") {
    // Moving the lower half up puts its sign bit at bit 63. 0x00000001FFFFFFFF becomes
    // 0xFFFFFFFF00000000, which sfix sees as negative and ufix as large.
    a <<= 32;
    b <<= 32;
  } else {
    output_mes("No such size %.*s\n", static_cast<int>(size.size()), size.data());
    return false;
  }

  bool known = false;
  bool result = false;
  if (type == "ufix") {
    result = relate<uint64_t>(op, a, b, &known);
  } else if (type == "sfix") {
    result = relate<int64_t>(op, static_cast<int64_t>(a), static_cast<int64_t>(b), &known);
  } else if (type == "flt") {
    if (size == "8B") {
      double x, y;
      std::memcpy(&x, &a, sizeof x);
      std::memcpy(&y, &b, sizeof y);
      result = relate<double>(op, x, y, &known);
    } else {
      // Both 4-byte sizes have left their value in bits 63-32, so one shift serves 4BU and 4BL
      // alike.
      const uint32_t ha = static_cast<uint32_t>(a >> 32), hb = static_cast<uint32_t>(b >> 32);
      float x, y;
      std::memcpy(&x, &ha, sizeof x);
      std::memcpy(&y, &hb, sizeof y);
      result = relate<float>(op, x, y, &known);
    }
  } else {
    return false;
  }
  if (!known) {
    output_mes("No such comparator %.*s\n", static_cast<int>(op.size()), op.data());
    return false;
  }
  return result;
}

// Gives one comparator per 64-bit word of the entry's data, in data order. An item of 32 digits
// followed by ";>=,ufix,8B" adds that comparator twice, and an item without a second piece adds
// the default for each of its words.
std::vector<std::string> Util::make_comparator(const YAML::Node& entry) {
  std::vector<std::string> list;
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  try {
    const YAML::Node data = entry["data"];
    if (!data || !data.IsSequence()) return list;
    for (const auto& item : data) {
      const std::string text = without_blanks(item.as<std::string>());
      const std::vector<std::string> pieces = split(text, ";");
      const size_t words = pieces.empty() ? 0 : pieces[0].size() / 16;
      const std::string comparator = pieces.size() > 1 ? pieces[1] : FT_DEFAULT_COMPARATOR;
      list.insert(list.end(), words, comparator);
    }
  } catch (const YAML::Exception&) {
    // An entry that cannot be read ends the walk; what was built stands.
  }
  return list;
}

// An empty result means the value carries no comparator. compare_user_reg() then tests for
// equality, and init_core_svr() takes the text whole.
std::string Util::make_comparator4SVR(const std::string& value) {
  const std::vector<std::string> pieces = split(without_blanks(value), ";");
  return pieces.size() > 1 ? pieces[1] : std::string();
}

int Util::compare_user_reg(const std::string& name, const uint64_t* expected, const uint64_t* actual,
                           std::ostringstream& out, const std::string& comparator, uint64_t mask,
                           int check) {
  char exp_text[20], act_text[20], mask_text[20];
  // The texts are made before masking, so the report shows the full values even where the mask
  // hides the difference.
  add_space(exp_text, *expected);
  add_space(act_text, *actual);
  if (name == "IC") mask = 0;  // never fails, always reported
  uint64_t e = *expected & mask;
  uint64_t a = *actual & mask;
  if (check == 0 && name == "EXS") {
    // Stopped (state bits 01) with MONC (bit 44) and nothing else in bits 63-24.
    e = 0x100000000001ULL;
    // This replaces the masked value: in this case neither the caller's mask nor *expected takes
    // part in the compare, though the report still prints them.
    a = *actual & 0xffffffffff000003ULL;
  }
  add_space(mask_text, mask);

  std::string report = "\n   REG NAME      : " + name;
  const bool bad = comparator.empty() ? e != a : !compare_by_comparator(e, a, comparator);
  if (bad) report += "                   : BAD";
  report += "\n     ACTUAL      : ";
  report += act_text;
  report += "\n     EXPECT      : ";
  report += exp_text;
  report += "\n";
  if (mask != ~0ULL) {
    report += "     MASK        : ";
    report += mask_text;
    report += "\n";
  }
  // Without a monitor no flag is set, so mismatches are reported and matches stay quiet except for
  // IC. The flags steer the report alone, not the return value.
  const uint64_t flags = monitor ? monitor->flags.load(std::memory_order_relaxed) : 0;
  if (bad) {
    if (!(flags & ftflag::ERR_INFO_EN)) out << report;
    return 0;
  }
  if (name == "IC" || (flags & ftflag::ERR_INFO_ET)) out << report;
  return 1;
}
