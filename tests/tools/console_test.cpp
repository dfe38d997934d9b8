// The tools on a Windows console, through the platform layer's console calls (a console cannot
// be driven from a test under Wine): messages reach it as UTF-16 whatever its code page, and a
// run started from Explorer cuts beside its input and waits for a key before its window closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/test_files.h"
#include "common/platform.h"
#include "d88cut/d88cut.h"
#include "d88ls/d88ls.h"

namespace {

#ifdef _WIN32

using testd88::TitleDisk;

// What the fake console was given, and how it answers.
std::wstring g_shown;
unsigned long g_processes = 2;
bool g_consoles = true;
int g_keysWaited = 0;

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = platform::consoleCalls();
        platform::consoleCalls() = {
            [](std::FILE*) { return g_consoles; },
            [](std::FILE*, const wchar_t* text, int units) {
                g_shown.append(text, static_cast<std::size_t>(units));
                return true;
            },
            [] { return g_processes; },
            [] { ++g_keysWaited; },
        };
        g_shown.clear();
        g_processes = 2;
        g_consoles = true;
        g_keysWaited = 0;
    }
    void TearDown() override { platform::consoleCalls() = saved; }

    // Runs a tool in this process, as its main would with these (UTF-8) arguments.
    static int run(int (*tool)(int, char**), std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        return tool(static_cast<int>(args.size()), argv.data());
    }

    platform::ConsoleCalls saved = {};
    testd88::TempDir dir;
};

// The Japanese lines from their CP932 text, the path from UTF-8: both read right.
TEST_F(ConsoleTest, MessagesReachTheConsoleAsUtf16) {
    const std::string missing = dir.file(u8"ゲーム.d88");
    EXPECT_EQ(run(runD88cut, {"d88cut", missing}), 1);
    const std::wstring openFailure = L"ファイルをオープンできません.\n";
    EXPECT_EQ(g_shown.rfind(openFailure, 0), 0u);
    EXPECT_NE(g_shown.find(L"ゲーム.d88: "), std::wstring::npos);

    g_shown.clear();
    ASSERT_TRUE(testd88::writeFile(dir.file("hd.d88"),
                                   testd88::build(testd88::titleDisk(TitleDisk::A2HD))));
    std::filesystem::create_directory(dir.file("out"));
    EXPECT_EQ(run(runD88cut, {"d88cut", "-C", dir.file("out"), dir.file("hd.d88")}), 0);
    EXPECT_EQ(g_shown, L"Disk A(2HD)を認識しました.\n");
    EXPECT_EQ(g_keysWaited, 0) << "from a console, no wait";

    // Redirected, nothing goes to the console.
    g_consoles = false;
    g_shown.clear();
    EXPECT_EQ(run(runD88ls, {"d88ls", missing}), 1);
    EXPECT_EQ(g_shown, L"");
}

// Dropped onto d88cut.exe in Explorer: the console is the process's own. The files go into a
// folder beside the input named after it, and the window waits for a key.
TEST_F(ConsoleTest, StartedFromExplorer) {
    ASSERT_TRUE(testd88::writeFile(dir.file("game.d88"),
                                   testd88::build(testd88::titleDisk(TitleDisk::A2HD))));
    g_processes = 1;
    EXPECT_EQ(run(runD88cut, {"d88cut", dir.file("game.d88")}), 0);
    EXPECT_EQ(g_keysWaited, 1);
    const std::wstring prompt = L"Press a key to close this window.\n";
    ASSERT_GE(g_shown.size(), prompt.size());
    EXPECT_EQ(g_shown.substr(g_shown.size() - prompt.size()), prompt);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("game/PROG")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("game/VD013")));

    // Again, into the folder that now exists; a name without an extension gets "-files".
    std::filesystem::copy_file(dir.file("game.d88"), dir.file("disk"));
    EXPECT_EQ(run(runD88cut, {"d88cut", dir.file("game.d88")}), 0);
    EXPECT_EQ(run(runD88cut, {"d88cut", dir.file("disk")}), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("disk-files/PROG")));
    EXPECT_EQ(g_keysWaited, 3);

    // Even a usage error waits, so it can be read; so does d88ls.
    EXPECT_EQ(run(runD88cut, {"d88cut"}), 1);
    EXPECT_EQ(run(runD88ls, {"d88ls", dir.file("game.d88")}), 0);
    EXPECT_EQ(g_keysWaited, 5);

    // -C still decides where the files go.
    std::filesystem::create_directory(dir.file("chosen"));
    EXPECT_EQ(run(runD88cut, {"d88cut", "-C", dir.file("chosen"), dir.file("disk")}), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("chosen/PROG")));
}

#else

TEST(ConsoleTest, WindowsOnly) {
    GTEST_SKIP() << "the Windows console layer; a POSIX terminal is tested through a "
                    "pseudo-terminal (d88cut_test)";
}

#endif

}  // namespace
