// An installed copy: the build's install script run into a fresh prefix in the test's folder, the prefix then
// moved elsewhere, and the copy run from there: it finds its libraries, its filter and its UI
// library by paths relative to itself, and man shows each command's page.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Run.h"

namespace {

using namespace e2e;

TEST(Installed, RunsFromAnyFolderAndHasItsManualPages) {
    Folder home;
    const fs::path staged = home / "staged", prefix = home / "moved" / "prefix", tmp = home / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(prefix.parent_path());
    // cmake --install writes its list of installed files into the build folder; the test runs
    // the same install script with that list aimed at its own folder.
    std::string script = ReadFile(fs::path(BUILD_DIR) / "cmake_install.cmake");
    const std::string manifest = "file(WRITE \"" + std::string(BUILD_DIR) + "/${CMAKE_INSTALL_MANIFEST}\"";
    const size_t at = script.find(manifest);
    ASSERT_NE(at, std::string::npos) << "the install script names its manifest differently";
    script.replace(at, manifest.size(), "file(WRITE \"" + (home / "install_manifest.txt").string() + "\"");
    WriteFile(home / "install.cmake", script);
    const RunResult install =
        e2e::Run(CMAKE_PATH, {"-DCMAKE_INSTALL_PREFIX=" + staged.string(), "-P", (home / "install.cmake").string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    fs::rename(staged, prefix);
    for (const char* file : {"bin/dcs-export", "bin/dcs-inspect", "lib/vorod/VOROD.flt", "lib/vorod/ZEBFUI.DLL",
                             "share/man/man1/dcs-export.1", "share/man/man1/dcs-inspect.1"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"TMPDIR", tmp.string()}};
    const fs::path output = home / "sample.eps";
    RunResult r = e2e::Run((prefix / "bin" / "dcs-export").string(),
                           {"--sample", "--dpi", "20", "--layout", "single", "-o", output.string()}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DCS 2.0 single file, 6 plates inside it"), std::string::npos) << r.out;
    r = e2e::Run((prefix / "bin" / "dcs-inspect").string(), {output.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The options dialog lives in the UI library the filter loads from the modules' folder.
    r = e2e::Run((prefix / "bin" / "dcs-export").string(), {"options"}, env, "0\n\n\n\n\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(home / "config" / "vorod" / "host.ini").find("File Type=0"), std::string::npos);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});

    if (std::string(MAN_PATH).empty() || access(MAN_PATH, X_OK) != 0)
        GTEST_SKIP() << "man is not installed (Debian package man-db)";
    for (const std::string command : {"dcs-export", "dcs-inspect"}) {
        SCOPED_TRACE(command);
        const std::map<std::string, std::string> plain{{"MANPAGER", "cat"}, {"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}};
        r = e2e::Run(MAN_PATH, {"-l", (prefix / "share/man/man1" / (command + ".1")).string()}, plain);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("NAME"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(command + " - "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << r.out;
        // And by name, with the prefix's pages on the manual path.
        std::map<std::string, std::string> onPath = plain;
        onPath["MANPATH"] = (prefix / "share" / "man").string();
        r = e2e::Run(MAN_PATH, {command}, onPath);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(command + " - "), std::string::npos) << r.out;
    }
}

}  // namespace
