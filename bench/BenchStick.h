#pragma once
// The on-access benchmarks' machine: a private mount namespace with empty
// "/media" and "/home", an ext4 image mounted as a stick, and an agent
// context whose scanner holds one blocking removable-storage policy. Root
// only.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/KvxContext.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/scanner/Scanner.h"
#include "linux/AccessProbe.h"

namespace bench {

inline bool run(const std::vector<std::string>& argv) {
    return kvx::test::runAsStranger(argv, 0).exitCode == 0;
}

// Enters the namespace; false unless root where mount namespaces work.
inline bool enterPrivateMedia() {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/media", "tmpfs", 0, "size=300m") == 0 && mount("tmpfs", "/home", "tmpfs", 0, "") == 0;
}

// An ext4 image of `size` (truncate's syntax) at `image`, made with `mkfsOptions`,
// mounted at `stick` (made).
inline bool mountStick(const std::string& image, const std::string& stick, const std::string& size,
                       const std::vector<std::string>& mkfsOptions = {}) {
    std::vector<std::string> mkfs = {"/sbin/mkfs.ext4", "-q", "-F"};
    mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
    mkfs.push_back(image);
    mkdir("/media/u", 0755);
    mkdir(stick.c_str(), 0755);
    return run({"/usr/bin/truncate", "-s", size, image}) && run(mkfs) &&
           run({"/bin/mount", "-o", "loop", image, stick});
}

// The context (its files under `base`) with the policy for `content`, and
// the magic database the scanner types files with; null context on failure.
struct StickPolicy {
    std::unique_ptr<FileMagic> magic;
    std::unique_ptr<KvxContext> context;
};
inline StickPolicy stickPolicy(const std::string& base, const reply::Node& content) {
    StickPolicy made;
    made.magic = std::make_unique<FileMagic>("/usr/lib/file/magic.mgc", base + "/no-fingerprints");
    cf::setScannerFileMagic(made.magic.get());
    made.context = std::make_unique<KvxContext>(base + "/settings", base + "/data");
    using reply::text;
    const reply::Node items = reply::map(
        {{"Usb",
          reply::policy({{"policy-action", text("1")}, {"content", content}, {"removable-storage", text("1")}})}});
    const std::string reply = base + "/reply.XML";
    std::ofstream(reply) << reply::document(reply::contentReply(items));
    if (!made.context->scannerConfig.loadConfig(reply, false, nullptr)) made.context.reset();
    return made;
}

}  // namespace bench
