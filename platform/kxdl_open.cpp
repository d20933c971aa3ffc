// The driver library's open and close over the simulated cards.  A handle's
// file descriptor names its card to the window bus, which maps the card's
// register regions and memory window for it.
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kx_simcard.h"
#include "kxdl.h"

namespace {
// "/dev/kxslot" followed by one card digit and nothing else.
int card_of_path(const char* path) {
  static constexpr char prefix[] = "/dev/kxslot";
  if (!path || std::strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
  const char* digit = path + sizeof prefix - 1;
  if (!std::isdigit(static_cast<unsigned char>(digit[0])) || digit[1] != '\0') return -1;
  return digit[0] - '0';
}
}  // namespace

kxdl_handle_struct* kxdl_open_kx(const char* path, int /*flags*/) {
  const int card = card_of_path(path);
  if (card < 0 || !kxsim_card_node(card)) return nullptr;
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!kxsim_bind_fd(fd, card)) {
    ::close(fd);
    return nullptr;
  }
  return new kxdl_handle_struct{fd, card};
}

int kxdl_close_kx(kxdl_handle_struct* handle) {
  if (!handle) return -1;
  kxsim_unbind_fd(handle->fd);
  const int rc = ::close(handle->fd);
  delete handle;
  return rc == 0 ? 0 : -1;
}
