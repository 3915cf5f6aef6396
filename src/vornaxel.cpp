// The entry point: checks the host and port arguments, runs the probe, prints one line.
#include "vornaxel.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "tls/client.h"

hostResult checkHost(std::string_view address) {
  return vx::probe::probe(
      address, [](std::string_view a) { return vx::tls::secureDial(a); }, vx::wallClock);
}

namespace {

// An interrupt ends the run at once, with no output and no closing of the connection.
extern "C" void onInterrupt(int) { ::_exit(2); }

void installHandlers() {
  struct sigaction interrupt {};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  ::sigaction(SIGINT, &interrupt, nullptr);
  // A closed standard output or socket reports EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(vx::probe::outOfMemory);
}

// The whole line goes out in one write; a failed write is ignored.
void printLine(const std::string& line) { (void)!::write(STDOUT_FILENO, line.data(), line.size()); }

std::string run(int argc, char** argv) {
  if (argc < 3) return "please input host and port\n";
  const std::string_view host = argv[1];
  const std::string_view port = argv[2];
  if (!vx::probe::isPortNumber(port)) return "port is not a number\n";
  const std::string address = std::string(host) + ":" + std::string(port);
  return vx::probe::outputLine(checkHost(address));
}

[[noreturn]] void fatal(const char* what) {
  const std::string message = std::string("vornaxel: ") + what + "\n";
  (void)!::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // The process ends when the line is out: libcrypto's clean-up at exit (freeing its tables,
  // about 6% of a probe's instructions) would change nothing.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  installHandlers();
  try {
    printLine(run(argc, argv));
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  return 0;
}
