#include "TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char *const RootVariable = "PELMORA_TEST_ROOT";

// The folder this process made; removed when the process ends normally.
std::string &OwnRoot()
{
    static std::string root;
    return root;
}

void RemoveOwnRoot()
{
    std::error_code ignored;
    if (!OwnRoot().empty())
        std::filesystem::remove_all(OwnRoot(), ignored);
}

} // namespace

QString SetUpTestEnvironment()
{
    // A test program started by another test (a child to be killed, say)
    // shares its parent's folder; the parent removes it.
    const char *inherited = std::getenv(RootVariable);
    if (inherited && *inherited && std::filesystem::is_directory(inherited))
        return QString::fromLocal8Bit(inherited);

    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelmora-test-XXXXXX";
    char *dir = mkdtemp(tmpl.data());
    if (!dir)
        std::abort();
    const std::string root(dir);
    OwnRoot() = root;
    // Registered before any static object of the program exists, so it runs
    // after they are gone (a store that saves at exit still finds its folder).
    std::atexit(RemoveOwnRoot);
    const auto sub = [&](const char *name) {
        std::string p = root + "/" + name;
        mkdir(p.c_str(), 0700);
        return p;
    };
    setenv(RootVariable, root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("runtime").c_str(), 1);
    // Temporary files and folders a test makes go inside this folder too:
    // what a library writes into one after the test removed it (a browser
    // cache's index at shutdown, say) then goes with the rest at exit.
    setenv("TMPDIR", sub("tmp").c_str(), 1);
    sub("Downloads");
    sub("Documents");
    return QString::fromStdString(root);
}
