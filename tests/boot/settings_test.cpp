/*
 * Tests the boot settings record: its little-endian byte layout, loading and saving kestrel.cnf on
 * the first listed storage card of a simulated handheld, range checks on loaded values,
 * replacement through kestrel.tmp, and the hooks by which Settings reaches pages, the window, a
 * console pane and a boot callback. Constructing a Settings loads the card's file, and saveFile
 * writes the record in memory. Records are mostly compared as serialized bytes, so any field that
 * moves shows up. The helpers below build files with a known pattern and the record a load of them
 * should yield.
 */
#include "boot/settings.h"
#include "boot/settings_schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/temporary_directory.h"
#include "console/console.h"
#include "platform/bytes.h"
#include "platform/resources.h"
#include "tests/support/handheld_fixture.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The layout test asserts this is 2152 bytes; every offset used below lies inside it.
constexpr std::size_t RecordBytes = SettingsRecord::Size;

// Serializes into a fixed array and returns a vector, so gtest can compare and print whole
// records.
Bytes serialized(const SettingsRecord& record) {
  std::uint8_t bytes[RecordBytes];
  record.serialize(bytes);
  return Bytes(bytes, bytes + RecordBytes);
}

// The record a load yields when the file is refused or absent, including its header words.
Bytes defaultBytes() {
  SettingsRecord record;
  record.setDefaults();
  return serialized(record);
}

// A record in which no two neighbouring bytes are alike and no text is terminated (the
// numbers with a range hold values inside it), with the header given: whatever is read from it shows where it came from.
Bytes patternFile(std::size_t size, std::uint32_t magic, std::uint32_t version, std::uint32_t recordSize) {
  // Each byte is (i*7+3)|1, e.g. 3, 11, 17, 25 for i = 0..3. Every byte is odd, so no 16-bit unit
  // is zero and no text field holds a terminator.
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3) | 0x01;
  // Each header word is written only if the file reaches it; an 11-byte file gets magic and
  // version but keeps the pattern where recordSize would be.
  if (size >= 4) ce::putLe32(bytes.data(), magic);
  if (size >= 8) ce::putLe32(bytes.data() + 4, version);
  if (size >= 12) ce::putLe32(bytes.data() + 8, recordSize);
  // Values these fields may hold (the pattern's would take the defaults; see ValuesOutOfRange).
  if (size >= 1076) ce::putLe32(bytes.data() + 1072, 4);        // rootDevice "dk"
  // 1234567 is below the 2147483 limit that ValuesOutOfRange accepts, so the loaded value is kept.
  if (size >= 1620) ce::putLe32(bytes.data() + 1616, 1234567);  // autoBootSeconds
  return bytes;
}

// What the record holds after loading a file that supplied its first `supplied` bytes: those
// bytes, the defaults after them, and version 258 / recordSize 2152 whatever the file said.
Bytes expectedAfterLoad(const Bytes& file, std::size_t supplied) {
  // Expects supplied to be at most file.size() and at most 2152. E.g. for supplied 1000, bytes
  // 0..999 come from the file, bytes 1000..2151 are defaults, then version and recordSize are
  // rewritten.
  Bytes expected = defaultBytes();
  std::memcpy(expected.data(), file.data(), supplied);
  ce::putLe32(expected.data() + 4, 258);
  ce::putLe32(expected.data() + 8, 2152);
  return expected;
}

// The default TempHandheld's card is "Storage Card". kestrel.tmp is the file a save writes before
// replacing kestrel.cnf.
const char16_t* const cnf = u"\\Storage Card\\kestrel.cnf";
const char16_t* const tmp = u"\\Storage Card\\kestrel.tmp";

// Converts the fixture's std::string contents byte for byte into a Bytes vector.
Bytes readBytes(const kestrel_testing::TempHandheld& handheld, std::u16string_view path) {
  const std::string text = handheld.readFile(path);
  return Bytes(text.begin(), text.end());
}

// Each field gets a distinct value, so a field written at the wrong offset or width fails its own
// check.
TEST(SettingsRecordLayout, EveryFieldSitsAtItsOffsetInLittleEndian) {
  SettingsRecord r;
  r.magic = 0x177D5753;
  r.version = 0x01020304;
  r.recordSize = 0x05060708;
  r.kernelDirectorySet = 0x11;
  setText(r.kernelDirectory, u"\\Storage Card\\");
  r.kernelFileSet = 0x12;
  setText(r.kernelFile, u"corvid.gz");
  r.platform = {0x0C108000, 0x01C40201};
  // A negative value is stored in two's complement: -2 appears as 0xFFFFFFFE at offset 1072.
  r.rootDevice = -2;
  setText(r.fsImagePath, u"miniroot.fs");
  r.serialConsole = 0x21, r.bootVerbose = 0x22, r.singleUser = 0x23, r.askName = 0x24, r.kernelDebugger = 0x25;
  r.autoBootSeconds = 10, r.reverseVideo = 0x26, r.pauseBeforeBoot = 0x27, r.loadDebugInfo = 0x28;
  r.safetyMessage = 0x29, r.serialSpeed = 115200;
  // Units after a terminator are serialized as stored; the round trip at the end compares all 2152
  // bytes.
  r.kernelDirectory[259] = u'\u20ac';  // past the terminator: kept all the same
  r.extraOptions[255] = u'Z';
  const Bytes b = serialized(r);
  ASSERT_EQ(b.size(), 2152u);

  const struct {
    std::size_t offset;
    std::uint32_t value;
  } words[] = {{0, 0x177D5753}, {4, 0x01020304}, {8, 0x05060708}, {12, 0},     {16, 0x11},
               {540, 0x12},     {1064, 0x0C108000}, {1068, 0x01C40201}, {1072, 0xFFFFFFFE}, {1596, 0x21},
               {1600, 0x22},    {1604, 0x23},   {1608, 0x24},   {1612, 0x25}, {1616, 10},
               {1620, 0x26},    {1624, 0x27},   {1628, 0x28},   {1632, 0x29}, {1636, 115200}};
  for (const auto& w : words) EXPECT_EQ(ce::getLe32(b.data() + w.offset), w.value) << "offset " << w.offset;

  // Text fields are 16-bit little-endian units: kernelDirectory spans 20..539 (260 units),
  // kernelFile 544..1063, fsImagePath 1076..1595, and extraOptions 1640..2151 (256 units).
  auto unitAt = [&](std::size_t offset) { return ce::getLe16(b.data() + offset); };
  EXPECT_EQ(unitAt(20), u'\\');
  EXPECT_EQ(unitAt(22), u'S');
  // "\\Storage Card\\" is 14 units, so unit 14 holds its terminator.
  EXPECT_EQ(unitAt(20 + 2 * 14), 0);
  EXPECT_EQ(unitAt(20 + 2 * 259), 0x20AC);
  EXPECT_EQ(unitAt(544), u'c');
  EXPECT_EQ(unitAt(544 + 2 * 8), u'z');
  EXPECT_EQ(unitAt(1076), u'm');
  EXPECT_EQ(unitAt(1076 + 2 * 10), u's');
  EXPECT_EQ(unitAt(1640 + 2 * 255), u'Z');

  SettingsRecord back;
  // deserialize takes a reference to a fixed-size array, so the vector's storage is viewed as one.
  // Re-serializing must reproduce the input exactly.
  back.deserialize(*reinterpret_cast<const std::uint8_t(*)[RecordBytes]>(b.data()));
  EXPECT_EQ(serialized(back), b);
}

// Each test gets its own TempHandheld, so files written by one test never reach another.
class SettingsFile : public ::testing::Test {
 protected:
  kestrel_testing::TempHandheld handheld;
};

TEST_F(SettingsFile, EmptyCardGivesTheDefaultsAndTheFirstSaveWritesThem) {
  Settings s;
  EXPECT_EQ(s.magic, 0x177D5753u);
  EXPECT_EQ(s.version, 258u);
  EXPECT_EQ(s.recordSize, 2152u);
  EXPECT_EQ(s.kernelDirectorySet, 0u);
  EXPECT_EQ(s.kernelFileSet, 0u);
  EXPECT_EQ(s.platform, PlatformId{});
  EXPECT_EQ(s.rootDevice, 0);
  EXPECT_EQ(textOf(s.fsImagePath), u"miniroot.fs");
  EXPECT_EQ(s.pauseBeforeBoot, 1u);
  EXPECT_EQ(s.safetyMessage, 1u);
  EXPECT_EQ(s.serialSpeed, 19200u);
  EXPECT_EQ(s.autoBootSeconds, 0);
  EXPECT_EQ(textOf(s.extraOptions), u"");
  EXPECT_EQ(s.initialDirectoryChoice(), 0);
  // Loading from an empty card creates nothing; only saveFile writes.
  EXPECT_FALSE(handheld.exists(cnf)) << "the file is written only when a boot starts";

  ASSERT_TRUE(s.saveFile());
  Bytes expected(2152, 0);
  // The header in little-endian order: magic 0x177D5753, version 258 (0x102), recordSize 2152
  // (0x868). The defaults leave every other byte zero except the four fields set below.
  const std::uint8_t header[12] = {0x53, 0x57, 0x7D, 0x17, 0x02, 0x01, 0x00, 0x00, 0x68, 0x08, 0x00, 0x00};
  std::memcpy(expected.data(), header, 12);
  const char16_t image[] = u"miniroot.fs";
  for (std::size_t k = 0; image[k]; ++k) ce::putLe16(expected.data() + 1076 + 2 * k, image[k]);
  ce::putLe32(expected.data() + 1624, 1);      // pauseBeforeBoot
  ce::putLe32(expected.data() + 1632, 1);      // safetyMessage
  ce::putLe32(expected.data() + 1636, 19200);  // serialSpeed
  EXPECT_EQ(readBytes(handheld, cnf), expected);
  EXPECT_FALSE(handheld.exists(tmp));
}

struct LoadCase {
  const char* what;
  Bytes file;
  std::size_t supplied;  // record bytes that come from the file; 0: the file is not used
};

TEST_F(SettingsFile, LoadTakesWhatTheFileSuppliesAndDefaultsForTheRest) {
  // These cases show how many bytes are taken: the smaller of the file length and the stored
  // recordSize capped at 2152, but never less than the 12-byte header. A file shorter than the
  // header, or one whose magic differs, is not used at all.
  const LoadCase cases[] = {
      {"a whole record", patternFile(2152, 0x177D5753, 258, 2152), 2152},
      {"version 257 is accepted", patternFile(2152, 0x177D5753, 257, 2152), 2152},
      {"any stored version plays no part", patternFile(2152, 0x177D5753, 0xFFFFFFFF, 2152), 2152},
      {"recordSize above 2152 is read as 2152", patternFile(2400, 0x177D5753, 258, 0x7FFFFFFF), 2152},
      {"a smaller recordSize", patternFile(2152, 0x177D5753, 258, 1000), 1000},
      {"a file shorter than its recordSize", patternFile(600, 0x177D5753, 258, 2152), 600},
      {"recordSize 0: only the header", patternFile(2152, 0x177D5753, 258, 0), 12},
      {"exactly the header", patternFile(12, 0x177D5753, 258, 2152), 12},
      {"an empty file", Bytes{}, 0},
      {"a file shorter than the header", patternFile(11, 0x177D5753, 258, 2152), 0},
      {"another magic", patternFile(2152, 0x53577D17, 258, 2152), 0},
      {"a zero magic", patternFile(2152, 0, 258, 2152), 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    handheld.writeFile(cnf, c.file);
    Settings s;
    // When supplied is 0 the whole record, header included, is the defaults.
    const Bytes expected = c.supplied ? expectedAfterLoad(c.file, c.supplied) : defaultBytes();
    EXPECT_EQ(serialized(s), expected);
    // The next boot start writes exactly the record in memory, whatever the file held.
    ASSERT_TRUE(s.saveFile());
    EXPECT_EQ(readBytes(handheld, cnf), expected);
  }
}

// The stored record differs from the defaults in several fields, so a load that reset too much
// would show.
TEST_F(SettingsFile, ValuesOutOfRangeTakeTheirDefaultAndTheRestStaysAsStored) {
  struct Case {
    const char* what;
    void (*spoil)(SettingsRecord&);
    void (*expect)(const Settings&);
  };
  const Case cases[] = {
      {"root device 6", [](SettingsRecord& r) { r.rootDevice = 6; }, [](const Settings& s) { EXPECT_EQ(s.rootDevice, 0); }},
      {"root device -1", [](SettingsRecord& r) { r.rootDevice = -1; }, [](const Settings& s) { EXPECT_EQ(s.rootDevice, 0); }},
      {"delay -1", [](SettingsRecord& r) { r.autoBootSeconds = -1; },
       [](const Settings& s) { EXPECT_EQ(s.autoBootSeconds, 0); }},
      {"delay past the timer", [](SettingsRecord& r) { r.autoBootSeconds = 0x7FFFFFFF; },
       [](const Settings& s) { EXPECT_EQ(s.autoBootSeconds, 0); }},
      {"0 bit/s", [](SettingsRecord& r) { r.serialSpeed = 0; }, [](const Settings& s) { EXPECT_EQ(s.serialSpeed, 19200u); }},
      // The edges themselves are values.
      {"root device 5", [](SettingsRecord& r) { r.rootDevice = 5; }, [](const Settings& s) { EXPECT_EQ(s.rootDevice, 5); }},
      {"delay at the limit", [](SettingsRecord& r) { r.autoBootSeconds = 2147483; },
       [](const Settings& s) { EXPECT_EQ(s.autoBootSeconds, 2147483); }},
      {"1 bit/s", [](SettingsRecord& r) { r.serialSpeed = 1; }, [](const Settings& s) { EXPECT_EQ(s.serialSpeed, 1u); }},
  };
  // Each case spoils exactly one field of an otherwise valid record and loads it through the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecord stored;
    stored.setDefaults();
    setText(stored.kernelFile, u"corvid-9");
    stored.kernelFileSet = 1;
    stored.platform = {0x0C208000, 0x00000001};
    stored.rootDevice = 1;
    stored.autoBootSeconds = 7;
    stored.serialSpeed = 115200;
    stored.pauseBeforeBoot = 2;  // a flag holds whatever was stored: nonzero is set
    c.spoil(stored);
    handheld.writeFile(cnf, serialized(stored));
    Settings s;
    c.expect(s);
    // Only the spoilt field moved.
    SettingsRecord want = stored;
    // Settings is viewed as its SettingsRecord base so the schema's getters apply to it.
    const SettingsRecord& got = s;
    // Text fields are skipped here and checked below. Any other field that changed must now hold
    // its default, and storedValueRefused must refuse the stored value, so only refused values
    // change.
    for (const SettingsField& f : settingsFields()) {
      if (f.kind == FieldKind::Text || f.get(want) == f.get(got)) continue;
      SettingsRecord defaults;
      defaults.setDefaults();
      EXPECT_EQ(f.get(got), f.get(defaults)) << f.name;
      EXPECT_TRUE(storedValueRefused(f, f.get(want))) << f.name;
    }
    // These two come from the stored record, not from the defaults.
    EXPECT_EQ(textOf(s.kernelFile), u"corvid-9");
    EXPECT_EQ(s.pauseBeforeBoot, 2u);
    // And what is saved back is what was used.
    ASSERT_TRUE(s.saveFile());
    // Saving writes the corrected values back, not the out-of-range ones that were read.
    EXPECT_EQ(readBytes(handheld, cnf), serialized(s));
  }
}

TEST(SettingsFileLocation, NoStorageCardMeansNoFile) {
  // A handheld with no card list. The file written in the root is not looked at.
  kestrel_testing::TempHandheld bare("Compaq iPAQ H3600", {});
  bare.writeFile(u"\\kestrel.cnf", patternFile(2152, 0x177D5753, 258, 2152));  // in the root, not on a card
  Settings s;
  EXPECT_EQ(serialized(s), defaultBytes());
  char16_t name[TemporaryDirectoryUnits];
  // Without a card there is no directory for the file, so both load and save report failure and
  // the record stays at its defaults.
  EXPECT_FALSE(findTemporaryDirectory(name));
  EXPECT_FALSE(s.loadFile());
  EXPECT_FALSE(s.saveFile());
}

// With two cards the file is read from and written to the first listed, CF Card; the second card's
// file is never touched.
TEST(SettingsFileLocation, TheFileLivesOnTheFirstListedCard) {
  kestrel_testing::TempHandheld two("Compaq iPAQ H3600", {"CF Card", "Storage Card"});
  std::filesystem::create_directories(two.dir() / "My Documents");
  two.writeFile(u"\\notes.txt", "abc");
  SettingsRecord first, second;
  first.setDefaults(), second.setDefaults();
  first.serialSpeed = 9600, second.serialSpeed = 115200;
  two.writeFile(u"\\CF Card\\kestrel.cnf", serialized(first));
  two.writeFile(u"\\Storage Card\\kestrel.cnf", serialized(second));

  char16_t name[TemporaryDirectoryUnits];
  ASSERT_TRUE(findTemporaryDirectory(name));
  EXPECT_EQ(std::u16string(name), u"CF Card");

  Settings s;
  EXPECT_EQ(s.serialSpeed, 9600u);
  s.serialSpeed = 38400;
  ASSERT_TRUE(s.saveFile());
  // serialSpeed sits at offset 1636.
  EXPECT_EQ(ce::getLe32(readBytes(two, u"\\CF Card\\kestrel.cnf").data() + 1636), 38400u);
  EXPECT_EQ(readBytes(two, u"\\Storage Card\\kestrel.cnf"), serialized(second));
}

TEST_F(SettingsFile, FailedSaveLeavesTheSavedFileAsItWas) {
  SettingsRecord saved;
  saved.setDefaults();
  saved.serialSpeed = 115200;
  setText(saved.kernelFile, u"corvid-old.gz");
  saved.kernelFileSet = 1;
  const Bytes before = serialized(saved);
  handheld.writeFile(cnf, before);

  Settings s;
  ASSERT_EQ(s.serialSpeed, 115200u);
  s.serialSpeed = 9600;
  // Each limit stops the write short of 2152 bytes: after the first byte, at the end of the
  // header, midway, and one byte before the end.
  for (long limit : {1L, 12L, 1000L, 2151L}) {
    SCOPED_TRACE(limit);
    handheld.faults().writeFailAfter = limit;
    EXPECT_FALSE(s.saveFile());
    // Zero turns the fault off again before the file is checked.
    handheld.faults().writeFailAfter = 0;
    EXPECT_EQ(readBytes(handheld, cnf), before);
    EXPECT_FALSE(handheld.exists(tmp)) << "the partial record is not left behind";
    // A fresh load still sees the old file, so a failed save never leaves kestrel.cnf changed.
    EXPECT_EQ(Settings().serialSpeed, 115200u);
  }
  // A failed save does not roll back the values in memory.
  EXPECT_EQ(s.serialSpeed, 9600u) << "the record in memory is used for the boot all the same";

  ASSERT_TRUE(s.saveFile());
  EXPECT_EQ(readBytes(handheld, cnf), serialized(s));
  EXPECT_FALSE(handheld.exists(tmp));
}

// With no kestrel.cnf, a complete kestrel.tmp is loaded as the record; the next save makes it
// kestrel.cnf and removes kestrel.tmp.
TEST_F(SettingsFile, AReplaceCutShortIsFoundInTheTemporaryFile) {
  SettingsRecord record;
  record.setDefaults();
  record.serialSpeed = 115200;
  // Stopped between deleting kestrel.cnf and renaming the complete kestrel.tmp.
  handheld.writeFile(tmp, serialized(record));
  {
    Settings s;
    EXPECT_EQ(serialized(s), serialized(record));
    ASSERT_TRUE(s.saveFile());
  }
  EXPECT_EQ(readBytes(handheld, cnf), serialized(record));
  EXPECT_FALSE(handheld.exists(tmp));

  // An interrupted write of the temporary file is no record; nor is it used while the real
  // file exists.
  std::filesystem::remove(handheld.hostPath(cnf));
  // Unlike a 1000-byte kestrel.cnf, which would supply its 1000 bytes, a 1000-byte kestrel.tmp is
  // ignored entirely and the defaults are used.
  Bytes partial = serialized(record);
  partial.resize(1000);
  handheld.writeFile(tmp, partial);
  EXPECT_EQ(serialized(Settings()), defaultBytes());

  SettingsRecord current;
  current.setDefaults();
  current.serialSpeed = 9600;
  // When both files exist, kestrel.cnf wins even though kestrel.tmp is complete.
  handheld.writeFile(cnf, serialized(current));
  handheld.writeFile(tmp, serialized(record));
  EXPECT_EQ(Settings().serialSpeed, 9600u);
}

// Front-end stand-ins that record what reaches them.
struct Log {
  // Names of calls in the order they arrived, shared by the pages and the window.
  std::vector<std::string> calls;
};

class Page : public SettingsPage {
 public:
  Page(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  // Records only this page's name, so the log shows which page was asked and in what order.
  void saveToSettings() override { log_.calls.push_back(name_); }

 private:
  Log& log_;
  std::string name_;
};

class Pane : public ConsolePane {
 public:
  // Keeps each text with its paneOnly flag, in arrival order.
  void print(const char16_t* text, bool paneOnly) override { texts.push_back({text, paneOnly}); }
  std::vector<std::pair<std::u16string, bool>> texts;
};

class Window : public BootWindow {
 public:
  explicit Window(Log& log) : log_(log) {}
  void stepProgress(const char* label) override { log_.calls.push_back(std::string("step ") + label); }
  void resetProgress() override { log_.calls.push_back("reset"); }
  // A marker handle that is only compared, never used as a window.
  ce::HWND window() const override { return reinterpret_cast<ce::HWND>(0x1234); }
  ce::HINSTANCE instance() const override { return ce::programInstance(); }

 private:
  Log& log_;
};

// Reuses the file fixture so these tests also get a fresh handheld.
class SettingsFrontEnd : public SettingsFile {};

// With nothing registered, every forwarding call does nothing and ownerWindow is null.
TEST_F(SettingsFrontEnd, ForwardsToTheRegisteredPagesAndWindow) {
  Settings s;
  Log log;
  Page main(log, "main"), option(log, "option");
  Window window(log);
  s.collectFromTabs();
  s.stepProgress("0");
  EXPECT_EQ(s.ownerWindow(), nullptr);
  EXPECT_TRUE(log.calls.empty());

  s.optionTab = &option;
  s.mainTab = &main;
  s.mainWindow = &window;
  s.collectFromTabs();
  s.stepProgress("7");
  s.resetProgress();
  // Pages are asked main first, then option, even though option was registered first.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"main", "option", "step 7", "reset"}));
  EXPECT_EQ(s.ownerWindow(), reinterpret_cast<ce::HWND>(0x1234));
}

// Global because bootCallback is a plain function pointer taking one 32-bit argument.
std::vector<std::uint32_t> bootCalls;
void recordBoot(std::uint32_t argument) { bootCalls.push_back(argument); }

TEST_F(SettingsFrontEnd, RunBootStartsTheInstalledCallbackOnly) {
  Settings s;
  // Cleared first, since the vector outlives each test.
  bootCalls.clear();
  EXPECT_EQ(s.bootCallback, nullptr);
  // With no callback installed, runBoot does nothing.
  s.runBoot();
  EXPECT_TRUE(bootCalls.empty());
  s.bootCallback = recordBoot;
  s.bootCallbackArg = 0;
  s.runBoot();
  EXPECT_EQ(bootCalls, (std::vector<std::uint32_t>{0}));
}

// Only text printed while the pane is registered and the Settings exists reaches it. It is
// formatted first, so %S applied to "0" gives "0", and it is marked not pane-only.
TEST_F(SettingsFrontEnd, LcdConsoleTextReachesTheConsoleTabWhileBothExist) {
  Pane pane;
  {
    Settings s;
    currentConsole()->print(u"before the pages %d\n", 1);
    s.consoleTab = &pane;
    currentConsole()->print(u"BOOT START\n");
    currentConsole()->print(u"[progress] %S\n", "0");
  }
  currentConsole()->print(u"after the settings are gone\n");
  // Drops the current console before the pane goes out of scope.
  releaseConsole();
  ASSERT_EQ(pane.texts.size(), 2u);
  EXPECT_EQ(pane.texts[0], (std::pair<std::u16string, bool>{u"BOOT START\n", false}));
  EXPECT_EQ(pane.texts[1], (std::pair<std::u16string, bool>{u"[progress] 0\n", false}));
}

TEST_F(SettingsFrontEnd, KernelDirectoryChoicesComeFromTheStringTable) {
  Settings s;
  const std::pair<int, std::u16string> texts[] = {
      {0, u"/"},
      {1, u"2:/"},
      {2, u"\\"},
      {4, u"\\Storage Card\\"},
      {7, u"\\\uFF92\uFF93\uFF98 \uFF76\uFF70\uFF84\uFF9E\\"},
      {12, u"\\microSD\u30AB\u30FC\u30C9\\"},
      {13, u"user defined"},
  };
  // Choices are numbered 0..13. Counting stops at the first index with no value, which gives 14.
  for (const auto& [i, text] : texts) EXPECT_EQ(s.kernelDirectoryChoice(i), text) << i;
  int count = 0;
  while (s.kernelDirectoryChoice(count)) ++count;
  EXPECT_EQ(count, 14);
  EXPECT_EQ(s.kernelDirectoryChoice(-1), std::nullopt);

  setText(s.kernelDirectory, u"http://192.168.0.1/corvid/");
  // Choice 13 is the stored text only while kernelDirectorySet is nonzero; otherwise it is the
  // "user defined" label.
  EXPECT_EQ(s.kernelDirectoryChoice(13), u"user defined") << "the text counts only with its flag";
  s.kernelDirectorySet = 1;
  EXPECT_EQ(s.kernelDirectoryChoice(13), u"http://192.168.0.1/corvid/");
  EXPECT_EQ(s.kernelDirectoryChoice(12), u"\\microSD\u30AB\u30FC\u30C9\\");
  EXPECT_EQ(s.kernelDirectoryChoice(14), std::nullopt);
  // With the flag set, the initial choice becomes the user-defined entry.
  EXPECT_EQ(s.initialDirectoryChoice(), 13);

  // A saved text that fills its whole array, without a terminator, is cut at the array.
  for (char16_t& unit : s.kernelDirectory) unit = u'd';
  // The text is read up to the 260-unit array end when no terminator is found.
  EXPECT_EQ(s.kernelDirectoryChoice(13), std::u16string(260, u'd'));
}

// A record that names no platform takes the handheld's own: what the OEM information names
// among the platforms of the processor's family, else that family's first platform; a
// record that names one keeps it. The line that says which is printed once, at the boot
// that still uses the platform taken.
TEST(SettingsHandheldPlatform, ARecordWithoutAPlatformTakesTheHandheldsOwn) {
  // One case per handheld profile and OEM line. said is also the exact line printed on the
  // console.
  struct Case {
    const char* what;
    const char* device;
    const char* oemLine;  // a handheld.ini line; null: the profile's own text (its table name)
    PlatformId stored, expected;
    std::u16string said;  // empty: the record keeps its platform
  };
  const PlatformId none{}, h3100{0x0C108000, 0x01C40101}, jornada820{0x0C104000, 0x02C20301};
  const std::u16string taking = u"kestrel.cnf names no platform; taking ";
  const Case cases[] = {
      {"SA-11x0 by its OEM information", "Compaq iPAQ H3600", nullptr, none, {0x0C108000, 0x01C40201},
       taking + u"the handheld's own, Compaq iPAQ H3600 (OEM information \"Compaq iPAQ H3600\").\n"},
      {"PXA-2x0 by its OEM information", "Compaq iPAQ H3900", nullptr, none, {0x0C204000, 0x01C40301},
       taking + u"the handheld's own, Compaq iPAQ H3900 (OEM information \"Compaq iPAQ H3900\").\n"},
      {"another case and blanks", "HP Jornada 820", "oem_info = hp JORNADA 820", none, jornada820,
       taking + u"the handheld's own, HP Jornada 820 (OEM information \"hp JORNADA 820\").\n"},
      {"a model whose variants the device does not tell", "HP Jornada 720 (German)", "oem_info = HP Jornada 720",
       none, {0x0C108000, 0x02C20201},
       taking + u"the handheld's own, HP Jornada 720 (US/UK) (OEM information \"HP Jornada 720\").\n"},
      {"an OEM text no table name has, SA-11x0", "Compaq iPAQ H3660", "oem_info = Pocket PC H3660", none, h3100,
       taking + u"Compaq iPAQ H3100, the first SA-11x0 platform: the OEM information \"Pocket PC H3660\" names "
                u"none (processor id 0x6901b119).\n"},
      {"no OEM text, PXA-2x0", "Compaq iPAQ H3900", "oem_info =", none, {0x0C208000, 0x01040100},
       taking + u"Sharp W-ZERO3 (WS003SH), the first PXA-2x0 platform: the OEM information \"\" names none "
                u"(processor id 0x69052100).\n"},
      {"a name of the other family is not taken", "Compaq iPAQ H3600", "oem_info = Compaq iPAQ H3900", none, h3100,
       taking + u"Compaq iPAQ H3100, the first SA-11x0 platform: the OEM information \"Compaq iPAQ H3900\" names "
                u"none (processor id 0x6901b119).\n"},
      {"a processor class is no platform", "Compaq iPAQ H3600", nullptr, {0x0C108000, 0}, {0x0C108000, 0x01C40201},
       taking + u"the handheld's own, Compaq iPAQ H3600 (OEM information \"Compaq iPAQ H3600\").\n"},
      {"a record that names a platform keeps it", "Compaq iPAQ H3600", nullptr, jornada820, jornada820, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestrel_testing::HandheldOptions options;
    options.platform = c.device;
    if (c.oemLine) options.extraIni = std::string(c.oemLine) + "\n";
    kestrel_testing::TempHandheld handheld(options);
    Settings s;
    s.platform = c.stored;
    // adoptHandheldPlatform reports whether it replaced the platform. A record that names a
    // platform keeps it, while a pair with a zero second word counts as naming none.
    EXPECT_EQ(s.adoptHandheldPlatform(), !c.said.empty());
    EXPECT_EQ(s.platform, c.expected);
    EXPECT_EQ(s.platformNote, c.said);
    if (c.said.empty()) continue;

    Pane pane;
    s.consoleTab = &pane;
    // The note is printed once; the second call adds nothing.
    s.printPlatformNote();
    s.printPlatformNote();
    ASSERT_EQ(pane.texts.size(), 1u);
    EXPECT_EQ(pane.texts[0].first, c.said);
    // Not said for a boot of a platform chosen on the Main tab since.
    s.platform = c.stored;
    ASSERT_TRUE(s.adoptHandheldPlatform());
    s.platform = c.expected == jornada820 ? h3100 : jornada820;
    s.printPlatformNote();
    EXPECT_EQ(pane.texts.size(), 1u);
    // The pane is destroyed before s, so s must not keep pointing at it.
    s.consoleTab = nullptr;
  }
}

TEST_F(SettingsFrontEnd, AccessorKeepsOneObjectAndReleaseDoesNotSave) {
  // settings() returns the same object until releaseSettings drops it.
  Settings& first = settings();
  EXPECT_EQ(&settings(), &first);
  first.serialSpeed = 9600;
  // Releasing does not save: no kestrel.cnf appears, and the next settings() loads the defaults
  // again.
  releaseSettings();
  EXPECT_FALSE(handheld.exists(cnf));
  EXPECT_EQ(settings().serialSpeed, 19200u);
  releaseSettings();
}

}  // namespace
}  // namespace kestrel
