/*
 * A fixed table pairs two-word platform ids with display names. Only entries whose two words are
 * both nonzero are selectable, and each is addressed by its position among selectable entries
 * alone. Entries with a zero word are skipped, so a position and a table index differ: the first
 * entry with both words set is position 0. The functions convert between position, id and name,
 * and match a device's OEM text to a position. The last two forward to the platform of the
 * process's settings object.
 */
#include "boot/platform_table.h"

#include "boot/settings.h"

namespace kestrel {

// Constant data of the program, in this fixed order: the Main tab sorts its own copy of the
// names, the table itself is never reordered.
const PlatformEntry platformTable[] = {
    {{0x0C000000, 0x00000000}, u"ARM"},
    {{0x0C100000, 0x00000000}, u"ARM STRONGARM"},
    {{0x0C104000, 0x00000000}, u"ARM STRONGARM SA1100"},
    {{0x0C108000, 0x00000000}, u"ARM STRONGARM SA1110"},
    {{0x0C200000, 0x00000000}, u"ARM XSCALE"},
    {{0x0C204000, 0x00000000}, u"ARM XSCALE PXA250"},
    {{0x0C208000, 0x00000000}, u"ARM XSCALE PXA270"},
    {{0x00000000, 0x00C00000}, u"CASIO"},
    {{0x00000000, 0x01000000}, u"Sharp"},
    {{0x00000000, 0x01040000}, u"Sharp WZERO3"},
    {{0x0C208000, 0x01040100}, u"Sharp W-ZERO3 (WS003SH)"},
    {{0x0C208000, 0x01040200}, u"Sharp W-ZERO3 (WS004SH)"},
    {{0x0C208000, 0x01040300}, u"Sharp W-ZERO3[es] (WS007SH)"},
    {{0x0C208000, 0x01040400}, u"Sharp Advanced/W-ZERO3[es] (WS011SH)"},
    {{0x0C208000, 0x01040500}, u"Sharp WILLCOM 03 (WS020SH)"},
    {{0x00000000, 0x01C00000}, u"Compaq"},
    {{0x00000000, 0x01C40000}, u"Compaq iPAQ"},
    {{0x00000000, 0x01C40100}, u"Compaq iPAQ H31XX"},
    {{0x0C108000, 0x01C40101}, u"Compaq iPAQ H3100"},
    {{0x00000000, 0x01C40200}, u"Compaq iPAQ H36XX"},
    {{0x0C108000, 0x01C40201}, u"Compaq iPAQ H3600"},
    {{0x0C108000, 0x01C40202}, u"Compaq iPAQ H3660"},
    {{0x00000000, 0x01C40300}, u"Compaq iPAQ H39XX"},
    {{0x0C204000, 0x01C40301}, u"Compaq iPAQ H3900"},
    {{0x00000000, 0x02C00000}, u"HP"},
    {{0x00000000, 0x02C20000}, u"HP Jornada"},
    {{0x00000000, 0x02C20200}, u"HP Jornada 7XX"},
    {{0x0C108000, 0x02C20201}, u"HP Jornada 720 (US/UK)"},
    {{0x0C108000, 0x02C20202}, u"HP Jornada 720 (Japanese)"},
    {{0x0C108000, 0x02C20203}, u"HP Jornada 720 (European)"},
    {{0x0C108000, 0x02C20204}, u"HP Jornada 720 (German)"},
    {{0x0C108000, 0x02C20205}, u"HP Jornada 720 (French)"},
    {{0x0C108000, 0x02C20206}, u"HP Jornada 720 (Scandinavian)"},
    {{0x0C108000, 0x02C20207}, u"HP Jornada 720 (Spanish)"},
    {{0x00000000, 0x02C20300}, u"HP Jornada 8XX"},
    {{0x0C104000, 0x02C20301}, u"HP Jornada 820"},
    {{0x0C104000, 0x02C20302}, u"HP Jornada 820 (Japanese)"},
    {{0x00000000, 0x04000000}, u"PSIONTEKLOGIX"},
    {{0x00000000, 0x04010000}, u"PSIONTEKLOGIX NETBOOK"},
    {{0x0C204000, 0x04010100}, u"PSIONTEKLOGIX NETBOOK PRO"},
};

const std::size_t platformTableCount = sizeof(platformTable) / sizeof(platformTable[0]);
// The count is pinned at 40, the figure the header states, so adding or removing an entry fails to
// compile until this check is updated.
static_assert(sizeof(platformTable) / sizeof(platformTable[0]) == 40);

// Each call rescans from the table start, counting selectable entries until the count reaches i; a
// negative i or one past the last selectable entry yields null.
const PlatformEntry* selectableEntry(int i) {
  int position = 0;
  for (std::size_t k = 0; k < platformTableCount; ++k) {
    if (!platformTable[k].selectable()) continue;
    if (position == i) return &platformTable[k];
    ++position;
  }
  return nullptr;
}

const char16_t* platformName(int i) {
  const PlatformEntry* entry = selectableEntry(i);
  return entry ? entry->name : nullptr;
}

// Both words must match exactly. A result of 0 cannot by itself tell a missing id from the first
// position; namesPlatform separates the two.
int platformIndex(const PlatformId& id) {
  int position = 0;
  for (std::size_t k = 0; k < platformTableCount; ++k) {
    if (!platformTable[k].selectable()) continue;
    if (platformTable[k].id == id) return position;
    ++position;
  }
  return 0;
}

void selectPlatform(int i, PlatformId& target) {
  // When i is out of range, target keeps its earlier value.
  if (const PlatformEntry* entry = selectableEntry(i)) target = entry->id;
}

bool namesPlatform(const PlatformId& id) {
  for (std::size_t k = 0; k < platformTableCount; ++k) {
    if (platformTable[k].selectable() && platformTable[k].id == id) return true;
  }
  return false;
}

namespace {

// Only ASCII A to Z are folded; any other unit must match exactly.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (lowerAscii(text[k]) != lowerAscii(prefix[k])) return false;
  }
  return true;
}

std::u16string_view trimmed(std::u16string_view text) {
  // Only space and tab count as blanks; other whitespace stays part of the text.
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int platformForOemInfo(std::u16string_view oemInfo, std::optional<ProcessorFamily> family) {
  const std::u16string_view text = trimmed(oemInfo);
  // An empty prefix would match every name in pass 1, so blank OEM text matches nothing.
  if (text.empty()) return -1;
  // With no family given, every entry fits.
  auto fits = [&](const PlatformEntry& entry) { return !family || architectureFor(entry.id) == family; };
  // A whole name first, then a name that the text begins (a model whose variants the table
  // tells apart and the device does not).
  for (int pass = 0; pass < 2; ++pass) {
    // The loop runs until selectableEntry returns null, so i is always a selectable position.
    for (int i = 0; const PlatformEntry* entry = selectableEntry(i); ++i) {
      if (!fits(*entry)) continue;
      const std::u16string_view name(entry->name);
      if (!startsWithNoCase(name, text)) continue;
      // Pass 0 needs equal lengths. In pass 1, text "ab" matches name "ab c" because name[2] is a
      // blank, but not "abc". A whole-name match anywhere in the table wins over an earlier prefix
      // match.
      if (pass == 0 ? name.size() == text.size() : name.size() > text.size() && name[text.size()] == u' ') return i;
    }
  }
  return -1;
}

int firstPlatformOf(ProcessorFamily family) {
  for (int i = 0; const PlatformEntry* entry = selectableEntry(i); ++i) {
    // Unlike platformForOemInfo, no OEM text is consulted; the earliest selectable entry of the
    // family wins.
    if (architectureFor(entry->id) == family) return i;
  }
  return -1;
}

// Calling this creates and loads the settings object if it does not yet exist.
int platformIndex() { return platformIndex(settings().platform); }

void selectPlatform(int i) { selectPlatform(i, settings().platform); }

}  // namespace kestrel
