#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

#include "linux_install/bundle.h"
#include "linux_install/update_offer.h"
#include "support/http.h"

namespace kicklet {

// Blocking update operations; they run off the UI thread and throw the typed errors of
// support/errors.h. `server` is the update server's base address, "host[:port]" (an
// "https://" in front is accepted); an empty one means no request is ever made.

// The update server this build was made for (empty when none was set).
const std::string& updateServerAddress();
// How this build's update client trusts that server: the system's certificate store, unless
// the build names a CA file of its own (a private update server, or a test build).
const HttpOptions& updateHttpOptions();

// Bounds on what an update package may hold, checked before anything is unpacked, so that an
// endless body or a ZIP bomb cannot fill the disk.
struct UpdateLimits {
  std::uint64_t packageBytes = std::uint64_t{512} << 20;  // the downloaded ZIP
  std::uint64_t unpackedBytes = std::uint64_t{2} << 30;   // all entries once unpacked
  std::uint64_t entries = 20000;
};
// The limits this build was made with.
const UpdateLimits& updateLimits();

// Whole-exchange time limits used when the HttpOptions given set none.
inline constexpr std::chrono::seconds kMetadataTotalTimeout{60};
inline constexpr std::chrono::minutes kPackageTotalTimeout{30};
// The least speed of a package download used when the HttpOptions given set none: a server
// that trickles holds the download for half a minute, not for the whole-exchange limit.
inline constexpr HttpOptions::LowSpeed kPackageLowSpeed{1024, std::chrono::seconds(30)};

// Asks the server for its metadata document and offers a newer version with a package this
// build can download; a packaged copy asks nothing and gets none. Any ordinary failure (no usable
// manifest, network, TLS, time-outs, status, malformed document) gives none, silently.
std::optional<UpdateOffer> checkLinuxUpdate(const LinuxContext& context, const std::string& server,
                                            const HttpOptions& http = {});

// The running bundle's version text when its manifest holds a valid one.
std::optional<std::string> readInstalledLinuxVersion(const LinuxContext& context);

// Status text and, while downloading with a known size, a fraction from 0 to 1. Called
// synchronously on the thread that runs startLinuxUpdate.
using UpdateProgress =
    std::function<void(const std::string& status, std::optional<double> fraction)>;

// Downloads the offered package into a fresh update folder, checks it (name, size, the
// release's signature when the context holds update keys, ZIP magic, every entry name and
// link before unpacking), unpacks it, checks the unpacked
// manifest and launcher and starts the new launch.sh with KICKLET_UPDATE_PARENT_PID set to our
// process id. Returns once the launcher is judged started. A download slower than the
// low-speed bound fails with HttpError("The Linux update download stalled."). A stop
// requested through `stop` before the launcher is started ends it with CancelledError and
// removes the update folder with what was downloaded and unpacked. A packaged copy is refused
// with StateError before anything is asked or written.
void startLinuxUpdate(const LinuxContext& context, const std::string& server,
                      const UpdateOffer& offer, const UpdateProgress& progress,
                      const HttpOptions& http = {}, const UpdateLimits& limits = updateLimits(),
                      std::stop_token stop = {});

// How another process is awaited: polled every `interval` for at most `limit`.
struct ProcessWait {
  std::chrono::milliseconds interval{100};
  std::chrono::milliseconds limit{10000};
};

// Whether the running bundle lies inside the update folder (compared with links resolved).
bool isRunningLinuxUpdateBundle(const LinuxContext& context);

// Run by the new bundle: waits for the process named by KICKLET_UPDATE_PARENT_PID, copies
// itself over the install location (without emptying it first), makes the executable and
// launch.sh runnable and refreshes the desktop entry and file-type registration.
void installRunningLinuxUpdateBundle(const LinuxContext& context, const ProcessWait& wait = {});

// Run by the installed copy: when KICKLET_UPDATE_INSTALLER_PID names a process, waits for it
// and deletes the update folder. A link or file where the folder should be is refused, never
// followed.
void cleanCompletedLinuxUpdate(const LinuxContext& context, const ProcessWait& wait = {});

}  // namespace kicklet
