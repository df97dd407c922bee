#include "TestEnvironment.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

QString SetUpTestEnvironment()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelmora-test-XXXXXX";
    char *dir = mkdtemp(tmpl.data());
    if (!dir)
        std::abort();
    const std::string root(dir);
    const auto sub = [&](const char *name) {
        std::string p = root + "/" + name;
        mkdir(p.c_str(), 0700);
        return p;
    };
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("runtime").c_str(), 1);
    sub("Downloads");
    sub("Documents");
    return QString::fromStdString(root);
}
