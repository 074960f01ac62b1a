#include "kicklet_file/kicklet_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "kicklet_file/kicklet_file_private.h"
#include "kicklet_file/temp_folder.h"
#include "support/errors.h"
#include "support/json.h"
#include "unprivileged_user.h"

namespace kicklet {
namespace {

using namespace std::string_literals;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::leftoverTemporaries;
using testing::slurp;
using testing::TempFolder;
namespace fs = std::filesystem;

// Runs `action` and returns the message of the `E` it throws; fails the test otherwise.
template <class E>
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

struct ParseCase {
  const char* label;
  const char* file;
  const char* text;
  const char* name;  // display name of the file when parsing succeeds
  std::vector<LaunchEntry> entries;
  const char* error = nullptr;  // FormatError message when parsing fails
};

TEST(KickletFileParse, BuildsNamesAndEntriesOrFailsWithFixedMessages) {
  const ParseCase cases[] = {
      {"top level list", "/p/a.kxl", R"([{"cmd":"ls"}])", "", {}, "Expected a JSON object."},
      {"top level text", "/p/a.kxl", R"("x")", "", {}, "Expected a JSON object."},
      {"no launch key", "/p/a.kxl", R"({"name":"x"})", "", {}, "Expected a launch list."},
      {"launch is an object",
       "/p/a.kxl",
       R"({"launch":{"cmd":"ls"}})",
       "",
       {},
       "Expected a launch list."},
      {"launch null, no lauch",
       "/p/a.kxl",
       R"({"launch":null})",
       "",
       {},
       "Expected a launch list."},
      {"launch null, lauch not a list",
       "/p/a.kxl",
       R"({"launch":null,"lauch":"ls"})",
       "",
       {},
       "Expected a launch list."},
      {"element not an object", "/p/a.kxl", R"({"launch":["ls"]})", "", {}, "Expected a command."},
      {"cmd missing",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"ls"},{"name":"x"}]})",
       "",
       {},
       "Expected a command."},
      {"cmd a number", "/p/a.kxl", R"({"launch":[{"cmd":5}]})", "", {}, "Expected a command."},
      {"background only when it is true",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"a","background":true},{"cmd":"b","background":"true"},)"
       R"({"cmd":"c","background":1},{"cmd":"d","background":false}]})",
       "a",
       {{"a", "a", {.background = true}}, {"b", "b"}, {"c", "c"}, {"d", "d"}}},
      {"cmd three spaces",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"   "}]})",
       "",
       {},
       "Expected a command."},
      {"cmd of wide white space",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"\u00a0\u3000\ufeff\n"}]})",
       "",
       {},
       "Expected a command."},
      {"empty list", "/p/a.kxl", R"({"launch":[]})", "a", {}},
      {"entry names",
       "/p/a.kxl",
       R"({"launch":[{"name":"Build","cmd":"make"},{"name":"","cmd":"ls"},{"name":3,"cmd":"pwd"},)"
       R"({"name":" \t","cmd":"id"},{"cmd":"  make\n  test  "},{"name":"  Run ","cmd":"./run"}]})",
       "a",
       {{"Build", "make"},
        {"ls", "ls"},
        {"pwd", "pwd"},
        {"id", "id"},
        {"  make\n  test  ", "  make\n  test  "},
        {"  Run ", "./run"}}},
      {"lauch stands in for null launch",
       "/p/a.kxl",
       R"({"launch":null,"lauch":[{"cmd":"ls"}]})",
       "a",
       {{"ls", "ls"}}},
      {"lauch stands in for absent launch",
       "/p/a.kxl",
       R"({"lauch":[{"cmd":"ls"}]})",
       "a",
       {{"ls", "ls"}}},
      {"launch wins over lauch",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"a"}],"lauch":[{"cmd":"b"}]})",
       "a",
       {{"a", "a"}}},
      {"upper-case extension", "/p/Tools.KXL", R"({"launch":[]})", "Tools", {}},
      {"mixed-case extension", "/p/My.Tools.Kxl", R"({"launch":[]})", "My.Tools", {}},
      {"other extension", "/p/notes.json", R"({"launch":[]})", "notes.json", {}},
      {"only the extension", "/p/.kxl", R"({"launch":[]})", "", {}},
      {"shorter than the extension", "/p/kxl", R"({"launch":[]})", "kxl", {}},
      {"top-level name untrimmed", "/p/a.kxl", R"({"name":"  Web  ","launch":[]})", "  Web  ", {}},
      {"blank top-level name", "/p/a.kxl", R"({"name":"\u2003","launch":[]})", "a", {}},
      {"top-level name not text", "/p/a.kxl", R"({"name":7,"launch":[]})", "a", {}},
      {"every optional key",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"x","cwd":"web","env":{"A":"1","B=":"2"},"shell":"bash")"
       R"(,"x":[{"cmd":"y"}]}]})",
       "a",
       {{"x",
         "x",
         {.cwd = "web",
          .shell = "bash",
          .problems = {"\"env\" phải là một đối tượng tên biến → văn bản."}}}}},
      {"keys set, questions in order",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"x","cwd":"/abs","env":{"Z":"$HOME","A":""},"shell":"/bin/dash",)"
       R"("description":"Ships it","ask":[{"var":"V","label":"Phiên bản","default":"1.0"},)"
       R"({"var":"_n2"}]}]})",
       "a",
       {{"x",
         "x",
         {.cwd = "/abs",
          .env = {{"Z", "$HOME"}, {"A", ""}},
          .shell = "/bin/dash",
          .ask = {{"V", "Phiên bản", "1.0"}, {"_n2", "", ""}},
          .description = "Ships it"}}}},
      {"null keys count as absent",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"x","cwd":null,"env":null,"shell":null,"ask":null,"description":null}]})",
       "a",
       {{"x", "x"}}},
      {"wrong types open with a reason each",
       "/p/a.kxl",
       R"({"launch":[{"cmd":"x","cwd":5,"env":["A"],"shell":"python","ask":{"var":"V"},)"
       R"("description":true},{"cmd":"y","cwd":" ","env":{"A":1},"shell":"",)"
       R"("ask":[{"var":"1X"}]},{"cmd":"z","shell":"/","ask":[{"var":"V","label":2}]},)"
       R"({"cmd":"w","ask":[{"var":"V"},{"var":"V"}]}]})",
       "a",
       {{"x",
         "x",
         {.problems =
              {"\"cwd\" phải là đường dẫn của một thư mục.",
               "\"env\" phải là một đối tượng tên biến → văn bản.",
               "\"shell\" phải là \"bash\", \"zsh\", \"fish\" hoặc một đường dẫn tuyệt đối.",
               "\"ask\" phải là một danh sách câu hỏi.", "\"description\" phải là văn bản."}}},
        {"y",
         "y",
         {.problems =
              {"\"cwd\" phải là đường dẫn của một thư mục.",
               "\"env\" phải là một đối tượng tên biến → văn bản.",
               "\"shell\" phải là \"bash\", \"zsh\", \"fish\" hoặc một đường dẫn tuyệt đối.",
               "Mỗi câu hỏi trong \"ask\" cần \"var\" là tên biến (chữ, số, dấu _)."}}},
        {"z",
         "z",
         {.problems =
              {"\"shell\" phải là \"bash\", \"zsh\", \"fish\" hoặc một đường dẫn tuyệt đối.",
               "\"label\" và \"default\" của câu hỏi V phải là văn bản."}}},
        {"w", "w", {.problems = {"Câu hỏi V có hai lần trong \"ask\"."}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.error != nullptr) {
      EXPECT_EQ(messageOf<FormatError>([&] { KickletFilePrivate::_parse(c.file, c.text); }),
                c.error);
      continue;
    }
    const KickletFile model = KickletFilePrivate::_parse(c.file, c.text);
    EXPECT_EQ(model.name(), c.name);
    EXPECT_EQ(model.entries(), c.entries);
    EXPECT_EQ(model.file(), c.file);
    EXPECT_EQ(model.text(), c.text);
    EXPECT_EQ(model.launchList().size(), model.entries().size());
  }
}

TEST(KickletFileParse, TextThatIsNotJsonCarriesTheReadersMessage) {
  for (const char* text : {"", "{", "{\"launch\": []} x", "{'launch': []}"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(messageOf<FormatError>([&] { KickletFilePrivate::_parse("/p/a.kxl", text); }),
                ::testing::HasSubstr("parse error"));
  }
}

TEST(KickletFileParse, KeepsTheDocumentInFileOrder) {
  const KickletFile model =
      KickletFilePrivate::_parse("/p/a.kxl", R"({"z":1,"launch":[{"x":0,"cmd":"ls"}],"a":2})");
  EXPECT_EQ(model.document().dump(), R"({"z":1,"launch":[{"x":0,"cmd":"ls"}],"a":2})");
  EXPECT_EQ(model.launchList().dump(), R"([{"x":0,"cmd":"ls"}])");
}

// An entry taken from one list is found again in another by name and command line; among
// identical entries by its place, while there are as many of them.
TEST(CommandRefs, FindTheirEntryOrNone) {
  const LaunchEntry a{"A", "a"}, b{"B", "b"};
  const struct {
    const char* what;
    std::vector<LaunchEntry> then;
    std::size_t index;
    std::vector<LaunchEntry> now;
    std::optional<std::size_t> found;
  } cases[] = {
      {"unchanged", {a, b}, 1, {a, b}, 1},
      {"moved up", {a, b}, 1, {b, a}, 0},
      {"shifted by an insert", {a, b}, 0, {b, a}, 1},
      {"same name, other command", {a, b}, 0, {{"A", "x"}, b}, std::nullopt},
      {"same command, other name", {a, b}, 0, {{"X", "a"}, b}, std::nullopt},
      {"gone", {a, b}, 0, {b}, std::nullopt},
      {"duplicated since", {a, b}, 0, {a, b, a}, std::nullopt},
      {"second of two, shifted", {a, b, a}, 2, {b, a, b, a}, 3},
      {"first of two, shifted", {a, b, a}, 0, {b, a, b, a}, 1},
      {"one of two gone", {a, b, a}, 2, {b, a}, std::nullopt},
      {"a third one added", {a, a}, 1, {a, a, a}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRef ref = commandRef("/p/a.kxl", c.then, c.index);
    EXPECT_EQ(ref.entry, c.then[c.index]);
    EXPECT_EQ(locateCommand(c.now, ref), c.found) << ref;
  }
}

TEST(KickletFileRead, FailuresOfTheFileAreFileSystemErrorsWithThePath) {
  TempFolder dir;
  const std::string notUtf8 = dir.write("bad.kxl", "{\"name\":\"\xff\",\"launch\":[]}");
  fs::create_directory(dir / "folder.kxl");
  for (const std::string& path : {dir / "missing.kxl", notUtf8, dir / "folder.kxl"}) {
    SCOPED_TRACE(path);
    try {
      KickletFile::read(path);
      ADD_FAILURE() << "read succeeded";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.path(), path);
    }
  }
  EXPECT_THAT(leftoverTemporaries(dir.path()), IsEmpty());
}

TEST(KickletFileRead, ReadsTheWholeFile) {
  TempFolder dir;
  const std::string text = "{\"name\": \"Dự án\",\n \"launch\": [{\"cmd\": \"make\"}]}\n\n";
  const std::string path = dir.write("proj.kxl", text);
  const KickletFile model = KickletFile::read(path);
  EXPECT_EQ(model.text(), text);
  EXPECT_EQ(model.name(), "Dự án");
  EXPECT_THAT(model.entries(), ElementsAre(LaunchEntry{"make", "make"}));
  dir.write("list.kxl", "[]");
  EXPECT_EQ(messageOf<FormatError>([&] { KickletFile::read(dir / "list.kxl"); }),
            "Expected a JSON object.");
}

// Input of an attack: files that never end, block, or nest until the reader's stack runs out.
TEST(KickletFileRead, HostileFilesFailWithoutHangingOrCrashing) {
  TempFolder dir;
  const auto deep = [](std::size_t depth) {
    return R"({"launch":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const struct {
    const char* label;
    std::function<void(const std::string& path)> make;
    bool formatError;  // otherwise a file-system failure
  } cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
      {"link to the zero device",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, false},
      {"100000 brackets", [&](const std::string& path) { std::ofstream(path) << deep(100000); },
       true},
      {"8 KB of brackets in a kept key",
       [&](const std::string& path) { std::ofstream(path) << deep(4000); }, true},
      {"one level too deep",
       [&](const std::string& path) { std::ofstream(path) << deep(kMaxJsonDepth); }, true},
      {"text after a NUL byte",
       [](const std::string& path) { std::ofstream(path) << "{\"launch\":[]}\0{\"more\":1}"s; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir / (std::string(c.label) + ".kxl");
    c.make(path);
    if (c.formatError) {
      EXPECT_THROW(KickletFile::read(path), FormatError);
    } else {
      EXPECT_THROW(KickletFile::read(path), FileSystemError);
    }
  }
}

TEST(KickletFileEncode, LaysOutEscapesAndNumbersAsWritten) {
  const auto document = KickletFile::Json::parse(
      R"({"r":1.50,"e":1e2,"i":-3,"f":3.0,"b":[true,false,null],"o":{},"a":[],"n":[{},[]],)"
      R"("s":"q\"b\\/\b\t\n\f\r\u0001\u001f\u007f é😀"})");
  const std::string expected =
      "{\n"
      "  \"r\": 1.5,\n"
      "  \"e\": 100.0,\n"
      "  \"i\": -3,\n"
      "  \"f\": 3.0,\n"
      "  \"b\": [\n"
      "    true,\n"
      "    false,\n"
      "    null\n"
      "  ],\n"
      "  \"o\": {},\n"
      "  \"a\": [],\n"
      "  \"n\": [\n"
      "    {},\n"
      "    []\n"
      "  ],\n"
      "  \"s\": \"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é😀\"\n"
      "}\n";
  EXPECT_EQ(encodeLaunchDocument(document), expected);
  EXPECT_EQ(encodeLaunchDocument(KickletFile::Json::object()), "{}\n");
}

// A project folder holding one launch file; most changes are checked against its bytes.
class KickletFileSave : public ::testing::Test {
 protected:
  std::string writeLaunchFile(const std::string& text) { return dir.write("proj.kxl", text); }
  std::string onDisk() const { return slurp(dir / "proj.kxl"); }
  void expectNoTemporaries() const { EXPECT_THAT(leftoverTemporaries(dir.path()), IsEmpty()); }

  TempFolder dir;
};

TEST_F(KickletFileSave, EditKeepsOtherKeysAndWritesTheExactText) {
  const std::string path = writeLaunchFile(
      R"({"name":"Demo","version":1.50,"scale":1e2,"flags":[true,null],"empty":{},"none":[],)"
      R"("uni":"Tiếng Việt ✓","launch":[{"cmd":"make","env":{"CC":"gcc"},"name":"Build"},)"
      R"({"name":"Test","cmd":"make test"}],"tail":-3})");
  const std::string command = "make \"all\" \\\n\tcheck\r\x01\x1f";
  const KickletFile changed = KickletFile::read(path).editCommand(0, "Build \"all\"", command);

  const std::string expected =
      "{\n"
      "  \"name\": \"Demo\",\n"
      "  \"version\": 1.5,\n"
      "  \"scale\": 100.0,\n"
      "  \"flags\": [\n"
      "    true,\n"
      "    null\n"
      "  ],\n"
      "  \"empty\": {},\n"
      "  \"none\": [],\n"
      "  \"uni\": \"Tiếng Việt ✓\",\n"
      "  \"launch\": [\n"
      "    {\n"
      "      \"cmd\": \"make \\\"all\\\" \\\\\\n\\tcheck\\r\\u0001\\u001f\",\n"
      "      \"env\": {\n"
      "        \"CC\": \"gcc\"\n"
      "      },\n"
      "      \"name\": \"Build \\\"all\\\"\"\n"
      "    },\n"
      "    {\n"
      "      \"name\": \"Test\",\n"
      "      \"cmd\": \"make test\"\n"
      "    }\n"
      "  ],\n"
      "  \"tail\": -3\n"
      "}\n";
  EXPECT_EQ(onDisk(), expected);
  EXPECT_EQ(changed.text(), expected);
  EXPECT_EQ(changed.file(), path);
  const std::vector<LaunchEntry> entries = {{"Build \"all\"", command, {.env = {{"CC", "gcc"}}}},
                                            {"Test", "make test"}};
  EXPECT_EQ(changed.entries(), entries);
  EXPECT_EQ(KickletFile::read(path).entries(), entries);
  expectNoTemporaries();
}

TEST_F(KickletFileSave, KeepsEveryIntegerAndWritesRealsShortest) {
  const std::string path = writeLaunchFile(
      R"({"big":123456789012345678901234567890,"low":-9223372036854775809,)"
      R"("max":18446744073709551615,"small":1E-7,"list":[1e400000000000000000000000000000]})");
  EXPECT_THROW(KickletFile::read(path), FormatError);  // a real beyond any double is refused
  writeLaunchFile(R"({"big":123456789012345678901234567890,"low":-9223372036854775809,)"
                  R"("max":18446744073709551615,"small":1E-7,)"
                  R"("launch":[{"cmd":"ls","n":-99999999999999999999999}]})");
  KickletFile::read(path).addCommand("n", "c");
  EXPECT_EQ(onDisk(),
            "{\n"
            "  \"big\": 123456789012345678901234567890,\n"
            "  \"low\": -9223372036854775809,\n"
            "  \"max\": 18446744073709551615,\n"
            "  \"small\": 1e-7,\n"
            "  \"launch\": [\n"
            "    {\n"
            "      \"cmd\": \"ls\",\n"
            "      \"n\": -99999999999999999999999\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"cmd\": \"c\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Each level of nesting indents its lines further, so a small deep file grows with the square
// of its depth when written; the depth limit keeps that a bounded factor of its size.
TEST_F(KickletFileSave, DeepKeptKeyWritesTextProportionalToTheFile) {
  const std::size_t depth = kMaxJsonDepth - 1;
  const std::string text =
      R"({"launch":[],"deep":)" + std::string(depth, '[') + "0" + std::string(depth, ']') + "}";
  const KickletFile changed = KickletFile::read(writeLaunchFile(text)).addCommand("n", "c");
  EXPECT_EQ(onDisk(), changed.text());
  EXPECT_LE(changed.text().size(), text.size() * (2 * kMaxJsonDepth + 2));
  EXPECT_GT(changed.text().size(), depth * depth);  // every level on a line of its own
  EXPECT_EQ(changed.entries(), (std::vector<LaunchEntry>{{"n", "c"}}));
}

TEST_F(KickletFileSave, AddEditAndDeleteBuildTheNewList) {
  struct Case {
    const char* label;
    std::function<KickletFile(const KickletFile&)> change;
    const char* launch;  // the written list, compactly
    std::vector<LaunchEntry> entries;
  };
  const char* original = R"({"launch":[{"cmd":"a","x":1},{"name":"B","cmd":"b"}]})";
  const Case cases[] = {
      {"add appends name then cmd",
       [](const KickletFile& f) { return f.addCommand("  New ", "c "); },
       R"([{"cmd":"a","x":1},{"name":"B","cmd":"b"},{"name":"  New ","cmd":"c "}])",
       {{"a", "a"}, {"B", "b"}, {"  New ", "c "}}},
      {"edit keeps key places and adds a missing name last",
       [](const KickletFile& f) { return f.editCommand(0, "A", "aa"); },
       R"([{"cmd":"aa","x":1,"name":"A"},{"name":"B","cmd":"b"}])",
       {{"A", "aa"}, {"B", "b"}}},
      {"edit the last element",
       [](const KickletFile& f) { return f.editCommand(1, "", "bb"); },
       R"([{"cmd":"a","x":1},{"name":"","cmd":"bb"}])",
       {{"a", "a"}, {"bb", "bb"}}},
      {"delete the first",
       [](const KickletFile& f) { return f.deleteCommand(0); },
       R"([{"name":"B","cmd":"b"}])",
       {{"B", "b"}}},
      {"background is written only when on",
       [](const KickletFile& f) {
         return f.addCommand("S", "s", {.background = true}).addCommand("T", "t");
       },
       R"([{"cmd":"a","x":1},{"name":"B","cmd":"b"},{"name":"S","cmd":"s","background":true},)"
       R"({"name":"T","cmd":"t"}])",
       {{"a", "a"}, {"B", "b"}, {"S", "s", {.background = true}}, {"T", "t"}}},
      {"background on and off again keeps the other keys",
       [](const KickletFile& f) {
         return f.editCommand(0, "A", "a", {.background = true}).editCommand(0, "A", "a", {});
       },
       R"([{"cmd":"a","x":1,"name":"A"},{"name":"B","cmd":"b"}])",
       {{"A", "a"}, {"B", "b"}}},
      {"move down",
       [](const KickletFile& f) { return f.moveCommand(0, 1); },
       R"([{"name":"B","cmd":"b"},{"cmd":"a","x":1}])",
       {{"B", "b"}, {"a", "a"}}},
      {"move up",
       [](const KickletFile& f) { return f.moveCommand(1, 0); },
       R"([{"name":"B","cmd":"b"},{"cmd":"a","x":1}])",
       {{"B", "b"}, {"a", "a"}}},
      {"move onto itself rewrites the same list",
       [](const KickletFile& f) { return f.moveCommand(1, 1); },
       R"([{"cmd":"a","x":1},{"name":"B","cmd":"b"}])",
       {{"a", "a"}, {"B", "b"}}},
      {"duplicate names the copy after its display name and keeps its keys",
       [](const KickletFile& f) { return f.duplicateCommand(0); },
       R"j([{"cmd":"a","x":1},{"cmd":"a","x":1,"name":"a (bản sao)"},{"name":"B","cmd":"b"}])j",
       {{"a", "a"}, {"a (bản sao)", "a"}, {"B", "b"}}},
      {"duplicate the last",
       [](const KickletFile& f) { return f.duplicateCommand(1); },
       R"j([{"cmd":"a","x":1},{"name":"B","cmd":"b"},{"name":"B (bản sao)","cmd":"b"}])j",
       {{"a", "a"}, {"B", "b"}, {"B (bản sao)", "b"}}},
      {"add with options writes only the keys set",
       [](const KickletFile& f) {
         return f.addCommand("N", "n", {.cwd = "sub", .ask = {{"V", "", "1"}}});
       },
       R"([{"cmd":"a","x":1},{"name":"B","cmd":"b"},)"
       R"({"name":"N","cmd":"n","cwd":"sub","ask":[{"var":"V","default":"1"}]}])",
       {{"a", "a"}, {"B", "b"}, {"N", "n", {.cwd = "sub", .ask = {{"V", "", "1"}}}}}},
      {"add several in one rewrite",
       [](const KickletFile& f) {
         return f.addCommands({{"t", "npm run t"}, {"m", "make m", {.description = "d"}}});
       },
       R"([{"cmd":"a","x":1},{"name":"B","cmd":"b"},{"name":"t","cmd":"npm run t"},)"
       R"({"name":"m","cmd":"make m","description":"d"}])",
       {{"a", "a"}, {"B", "b"}, {"t", "npm run t"}, {"m", "make m", {.description = "d"}}}},
      {"edit with options sets keys last and without options keeps them",
       [](const KickletFile& f) {
         return f.editCommand(0, "A", "a", {.env = {{"K", "v"}}, .shell = "bash"})
             .editCommand(0, "A2", "a");
       },
       R"([{"cmd":"a","x":1,"name":"A2","env":{"K":"v"},"shell":"bash"},{"name":"B","cmd":"b"}])",
       {{"A2", "a", {.env = {{"K", "v"}}, .shell = "bash"}}, {"B", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = writeLaunchFile(original);
    const KickletFile changed = c.change(KickletFile::read(path));
    const auto written = KickletFile::Json::parse(onDisk());
    EXPECT_EQ(written["launch"].dump(), c.launch);
    EXPECT_EQ(changed.entries(), c.entries);
    EXPECT_EQ(changed.text(), onDisk());
  }
  expectNoTemporaries();
}

// Equal down to the kind of every value: == alone takes 0 and 0u, or 1 and 1.0, for equal.
::testing::AssertionResult sameJson(const KickletFile::Json& a, const KickletFile::Json& b,
                                    const std::string& where = "document") {
  if (a.type() != b.type())
    return ::testing::AssertionFailure()
           << where << ": " << a.dump() << " against " << b.dump() << ", kinds "
           << static_cast<int>(a.type()) << " against " << static_cast<int>(b.type());
  if (a.is_structured()) {
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << where << ": " << a.size() << " against " << b.size();
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      const std::string inner =
          a.is_object() ? where + "." + i.key() : where + "[" + std::to_string(i - a.begin()) + "]";
      if (a.is_object() && i.key() != j.key())
        return ::testing::AssertionFailure() << inner << " against key " << j.key();
      if (auto same = sameJson(*i, *j, inner); !same) return same;
    }
    return ::testing::AssertionSuccess();
  }
  if (a != b)
    return ::testing::AssertionFailure() << where << ": " << a.dump() << " against " << b.dump();
  return ::testing::AssertionSuccess();
}

// A change builds its new model from the document it wrote rather than reading the file again;
// that model must be the one a fresh read of the written file gives.
TEST_F(KickletFileSave, NewModelIsTheModelOfTheWrittenFile) {
  const struct {
    const char* label;
    std::string before;
    std::function<KickletFile(const KickletFile&)> change;
  } cases[] = {
      {"add", R"({"name":"P","launch":[{"cmd":"a"}]})",
       [](const KickletFile& f) { return f.addCommand("n", "c"); }},
      {"numbers of every kind",
       R"({"launch":[{"cmd":"ls","n":-0,"z":0,"r":1e2,"m":-0.0,"t":1E-7,"i":-9223372036854775808,)"
       R"("u":18446744073709551615,"b":-99999999999999999999999,"f":0.1}],"v":[1.50,-3]})",
       [](const KickletFile& f) { return f.addCommand("n", "c"); }},
      {"byte order mark, repeated keys and escapes",
       "\xEF\xBB\xBF{\"a\":1,\"launch\":[{\"cmd\":\"x\\u0000\\ud83d\\ude00\\t\\/"
       "\"}],\"a\":{\"k\":[]}}",
       [](const KickletFile& f) { return f.editCommand(0, "Tiếng \"Việt\"", "a\x01b"); }},
      {"misspelt list key", R"({"lauch":[{"cmd":"ls"},{"cmd":"b"}],"launch":null,"name":" "})",
       [](const KickletFile& f) { return f.deleteCommand(0); }},
      {"last entry deleted", R"({"launch":[{"cmd":"ls","name":"L"}],"deep":[[[{}]]]})",
       [](const KickletFile& f) { return f.deleteCommand(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = writeLaunchFile(c.before);
    const KickletFile changed = c.change(KickletFile::read(path));
    const KickletFile fresh = KickletFile::read(path);
    EXPECT_EQ(changed.text(), fresh.text());
    EXPECT_EQ(changed.text(), onDisk());
    EXPECT_EQ(changed.name(), fresh.name());
    EXPECT_EQ(changed.entries(), fresh.entries());
    EXPECT_TRUE(sameJson(changed.document(), fresh.document()));
    EXPECT_TRUE(sameJson(changed.launchList(), fresh.launchList(), "launch list"));
    EXPECT_EQ(&changed.launchList(), &changed.document()["launch"]);
  }
}

// Options edited in place: set keys keep their place, cleared ones go, and keys the dialog
// could not show (wrong types) stay as the user wrote them.
TEST_F(KickletFileSave, EditingOptionsKeepsPlacesAndWhatItCouldNotRead) {
  const std::string path = writeLaunchFile(
      R"({"launch":[{"shell":"bash","cmd":"a","cwd":7,"env":{"A":"1"},"ask":[],"z":0}]})");
  const KickletFile read = KickletFile::read(path);
  ASSERT_EQ(read.entries()[0].options.problems.size(), 1u);
  read.editCommand(0, "a", "a", {.description = "d"});
  EXPECT_EQ(KickletFile::Json::parse(onDisk())["launch"].dump(),
            R"([{"cmd":"a","cwd":7,"z":0,"name":"a","description":"d"}])");
  KickletFile::read(path).editCommand(0, "a", "a", {.cwd = "w", .shell = "zsh"});
  EXPECT_EQ(KickletFile::Json::parse(onDisk())["launch"].dump(),
            R"([{"cmd":"a","cwd":"w","z":0,"name":"a","shell":"zsh"}])");
}

TEST_F(KickletFileSave, MovesAndDuplicatesOutsideTheListAreRefusedUnwritten) {
  const std::string text = R"({"launch":[{"cmd":"a"}]})";
  const KickletFile file = KickletFile::read(writeLaunchFile(text));
  EXPECT_THROW(file.moveCommand(0, 1), RangeError);
  EXPECT_THROW(file.moveCommand(1, 0), RangeError);
  EXPECT_THROW(file.duplicateCommand(1), RangeError);
  EXPECT_EQ(onDisk(), text);
  EXPECT_EQ(file.addCommands({}).text(), text);
  EXPECT_EQ(onDisk(), text);
  expectNoTemporaries();
}

TEST_F(KickletFileSave, DeletingTheOnlyEntryWritesAnEmptyList) {
  const KickletFile changed =
      KickletFile::read(writeLaunchFile(R"({"launch":[{"cmd":"ls"}]})")).deleteCommand(0);
  EXPECT_EQ(onDisk(), "{\n  \"launch\": []\n}\n");
  EXPECT_THAT(changed.entries(), IsEmpty());
}

TEST_F(KickletFileSave, MisspeltListKeyIsReplacedOnTheFirstChange) {
  const struct {
    const char* label;
    const char* before;
    const char* after;
  } cases[] = {
      {"null launch is set in place", R"({"launch":null,"a":1,"lauch":[{"cmd":"ls"}]})",
       R"({"launch":[{"cmd":"ls"},{"name":"n","cmd":"c"}],"a":1})"},
      {"absent launch is added last", R"({"lauch":[{"cmd":"ls"}],"a":1})",
       R"({"a":1,"launch":[{"cmd":"ls"},{"name":"n","cmd":"c"}]})"},
      {"lauch beside a real launch stays", R"({"lauch":[{"cmd":"x"}],"launch":[{"cmd":"ls"}]})",
       R"({"lauch":[{"cmd":"x"}],"launch":[{"cmd":"ls"},{"name":"n","cmd":"c"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const KickletFile changed = KickletFile::read(writeLaunchFile(c.before)).addCommand("n", "c");
    EXPECT_EQ(KickletFile::Json::parse(onDisk()).dump(), c.after);
    EXPECT_EQ(changed.entries(), (std::vector<LaunchEntry>{{"ls", "ls"}, {"n", "c"}}));
  }
}

TEST_F(KickletFileSave, RewritesTheTargetOfASymbolicLink) {
  TempFolder project;
  const std::string link = project / "link.kxl";
  const std::string target = writeLaunchFile(R"({"launch":[]})");
  fs::create_symlink(target, link);

  const KickletFile changed = KickletFile::read(link).addCommand("n", "c");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target);
  EXPECT_EQ(onDisk(), changed.text());
  EXPECT_EQ(changed.file(), link);
  EXPECT_EQ(changed.name(), "link");
  EXPECT_THAT(leftoverTemporaries(project.path()), IsEmpty());
  expectNoTemporaries();
}

// A private launch file stays private, an executable one executable: the rewrite is a new file.
TEST_F(KickletFileSave, KeepsTheFileMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    const std::string path = writeLaunchFile(R"({"launch":[]})");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const KickletFile changed = KickletFile::read(path).addCommand("n", "c");
    EXPECT_EQ(onDisk(), changed.text());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

// The file is compared with the model's text block by block, so changes are placed at either
// end, past the first block, and in the size alone.
TEST_F(KickletFileSave, RefusesAFileChangedByAnotherWriter) {
  const std::string small = R"({"launch":[]})";
  // One long command puts the end of the text well past the first block of a compare.
  const std::string large = R"({"launch":[{"cmd":")" + std::string(200000, 'x') + R"("}]})";
  std::string changedLate = large;
  changedLate[changedLate.size() - 70000] = 'y';
  const struct {
    const char* label;
    std::string before;
    std::string other;
    bool utf8 = true;  // false: the other text is not UTF-8, a failure of the file
  } cases[] = {
      {"other text", small, "{\"launch\": [{\"cmd\": \"other\"}]}"},
      {"same size, other bytes", small, R"({"launch":{}})"},
      {"same size, not UTF-8", small, "{\"launch\":[\xff}", false},
      {"text added at the end", small, small + "\n"},
      {"end cut off", small, small.substr(0, small.size() - 1)},
      {"one byte past the first block", large, changedLate},
      {"large text cut off", large, large.substr(0, 70000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const KickletFile model = KickletFile::read(writeLaunchFile(c.before));
    writeLaunchFile(c.other);
    if (c.utf8) {
      EXPECT_EQ(messageOf<ChangedOnDiskError>([&] { model.addCommand("n", "c"); }),
                "The file changed on disk.");
    } else {
      EXPECT_THROW(model.addCommand("n", "c"), FileSystemError);
    }
    EXPECT_EQ(onDisk(), c.other);
    expectNoTemporaries();
  }
}

TEST_F(KickletFileSave, RefusesAChangeOnAnOlderModel) {
  const KickletFile model = KickletFile::read(writeLaunchFile(R"({"launch":[]})"));
  const KickletFile newer = model.addCommand("first", "1");
  EXPECT_EQ(messageOf<ChangedOnDiskError>([&] { model.addCommand("second", "2"); }),
            "The file changed on disk.");
  EXPECT_EQ(onDisk(), newer.text());
  EXPECT_NO_THROW(newer.addCommand("second", "2"));
}

TEST_F(KickletFileSave, RefusedChangesWriteNothing) {
  const std::string text = R"({"launch":[{"cmd":"ls"}]})";
  const KickletFile model = KickletFile::read(writeLaunchFile(text));
  for (std::size_t index : {std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(model.editCommand(index, "n", "c"), RangeError);
    EXPECT_THROW(model.deleteCommand(index), RangeError);
  }
  // Text that is not UTF-8 cannot be encoded as JSON.
  EXPECT_THROW(model.addCommand("\xff", "ls"), FormatError);
  EXPECT_EQ(onDisk(), text);
  expectNoTemporaries();
}

TEST_F(KickletFileSave, DeletedFileFailsWithoutCreatingIt) {
  const std::string path = writeLaunchFile(R"({"launch":[]})");
  const KickletFile model = KickletFile::read(path);
  fs::remove(path);
  EXPECT_THROW(model.addCommand("n", "c"), FileSystemError);
  EXPECT_FALSE(fs::exists(path));
  expectNoTemporaries();
}

// Failures after the temporary folder exists: each must remove it and report its own class.
TEST_F(KickletFileSave, FailuresAfterTheTemporaryFolderLeaveNothingBehind) {
  const std::string original = R"({"launch":[{"cmd":"ls"}]})";
  struct Case {
    const char* label;
    std::function<void(const std::string& path)> disturb;  // run after reading the model
    std::function<void(const KickletFile&)> change;
    std::function<void(const std::string& path)> check;  // what the file holds afterwards
  };
  auto addNew = [](const KickletFile& f) { f.addCommand("n", "c"); };
  const Case cases[] = {
      {"real file replaced by a folder",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       [&](const KickletFile& f) { EXPECT_THROW(addNew(f), FileSystemError); },
       [](const std::string& path) { EXPECT_TRUE(fs::is_empty(path)); }},
      {"temporary file cannot be written", [](const std::string&) {},
       [&](const KickletFile& f) {
         // A file-size limit makes the write fail even for a user who may write anywhere.
         rlimit saved{};
         getrlimit(RLIMIT_FSIZE, &saved);
         rlimit small = saved;
         small.rlim_cur = 8;
         const auto previous = signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &small);
         std::optional<std::string> failure;
         try {
           addNew(f);
         } catch (const FileSystemError& e) {
           failure = e.message();
         }
         setrlimit(RLIMIT_FSIZE, &saved);
         signal(SIGXFSZ, previous);
         EXPECT_TRUE(failure.has_value());
       },
       [&](const std::string& path) { EXPECT_EQ(slurp(path), original); }},
      {"blank command line fails the final parse after the rename", [](const std::string&) {},
       [](const KickletFile& f) {
         EXPECT_EQ(messageOf<FormatError>([&] { f.addCommand("n", " \t"); }),
                   "Expected a command.");
       },
       [](const std::string& path) {
         EXPECT_EQ(KickletFile::Json::parse(slurp(path))["launch"].dump(),
                   R"([{"cmd":"ls"},{"name":"n","cmd":" \t"}])");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder project;
    const std::string path = project.write("proj.kxl", original);
    const KickletFile model = KickletFile::read(path);
    c.disturb(path);
    c.change(model);
    c.check(path);
    EXPECT_THAT(leftoverTemporaries(project.path()), IsEmpty());
  }
}

// Rewrites killed half-way leave ".kxl-" folders; the next save removes those that are surely
// ours and stale, and nothing else.
TEST_F(KickletFileSave, RemovesStaleTemporaryFoldersOfItsOwn) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(23);
  const struct {
    const char* name;
    std::vector<std::string> files;  // inside the folder
    fs::file_time_type changed;
    bool removed;
  } cases[] = {
      {".kxl-aB3xY9", {"config.kxl"}, old, true},
      {".kxl-000000", {}, old, true},
      {".kxl-recent", {"config.kxl"}, recent, false},
      {".kxl-others", {"config.kxl", "notes.txt"}, old, false},
      {".kxl-foreig", {"other.kxl"}, old, false},
      {".kxl-longer-name", {"config.kxl"}, old, false},
      {".kxl-a.b-c_", {"config.kxl"}, old, false},
      {"kxl-abcdef", {"config.kxl"}, old, false},
  };
  const std::string path = writeLaunchFile(R"({"launch":[]})");
  for (const auto& c : cases) {
    for (const std::string& file : c.files) dir.write(std::string(c.name) + "/" + file, "{}");
    fs::create_directories(dir / c.name);
    fs::last_write_time(dir / c.name, c.changed);
  }
  // A link to a stale folder is not a folder of ours, and what it leads to stays.
  TempFolder elsewhere;
  elsewhere.write("config.kxl", "{}");
  fs::last_write_time(elsewhere.path(), old);
  fs::create_directory_symlink(elsewhere.path(), dir / ".kxl-linked");

  KickletFile::read(path).addCommand("n", "c");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(dir / ".kxl-linked"));
  EXPECT_TRUE(fs::exists(elsewhere / "config.kxl"));
}

TEST_F(KickletFileSave, ReadOnlyFolderFailsWithoutLeavingAnything) {
  TempFolder project;
  const std::string path = project.write("proj.kxl", R"({"launch":[]})");
  // The user's own project, in a folder that refuses writing even to its owner.
  const testing::UnprivilegedUser user = testing::unprivilegedUser();
  for (const std::string& owned : {path, project.path()}) {
    ASSERT_EQ(chown(owned.c_str(), user.uid, user.gid), 0) << owned;
  }
  fs::permissions(project.path(), fs::perms::owner_read | fs::perms::owner_exec);
  testing::runUnprivileged([&] {
    const KickletFile model = KickletFile::read(path);
    EXPECT_THROW(model.addCommand("n", "c"), FileSystemError);
  });
  EXPECT_EQ(slurp(path), R"({"launch":[]})");
  EXPECT_THAT(leftoverTemporaries(project.path()), IsEmpty());
}

TEST(LaunchEntryPrint, ShowsBothTexts) {
  EXPECT_EQ(::testing::PrintToString(LaunchEntry{"Build", "make \"all\""}),
            R"(LaunchEntry{name: "Build", command: "make \"all\""})");
}

}  // namespace
}  // namespace kicklet
