// The monitor's output functions, time stamps, verdict banner, per-card log
// and interrupt-file reader.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "ft_monitor.h"
#include "kx_out_file.h"

// Prints the monitor's text to standard output, keeps one log stream open for a card, and answers
// small queries about time, keyboard and an interrupt file. The printf-style methods share this
// macro, which has to be expanded inside each variadic method because va_start needs that method's
// own last named parameter. The log methods share qf_log_ and qf_log_name_: a call with mode 0
// opens the stream and remembers its name, and a later call with another mode closes and reopens
// that same file.
#define FT_VPRINT(stream, fmt)   \
  do {                           \
    va_list ap;                  \
    va_start(ap, fmt);           \
    std::vfprintf(stream, fmt, ap); \
    va_end(ap);                  \
  } while (0)

void Util::output_mes(const char* fmt, ...) { FT_VPRINT(stdout, fmt); }

void Util::output_err(const char* fmt, ...) { FT_VPRINT(stdout, fmt); }

void Util::output_vlog(const char* fmt, ...) {
  // Without an attached monitor the text is dropped, just as it is when verbose mode is off.
  if (!monitor || !monitor->flag(ftflag::VERBOSE)) return;
  FT_VPRINT(stdout, fmt);
}

void Util::output_oss(std::ostringstream& out, const char* fmt, ...) {
  // Formatted into a bounded buffer; a longer text is cut, never overrun.
  char buf[100000];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out << buf;
}

// The value becomes 16 zero-padded digits, then four groups of four are copied: 0x123456789abcdef0
// gives "1234 5678 9abc def0", 19 characters plus the terminator.
void Util::add_space(char* buf, unsigned long long value) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", value);
  std::snprintf(buf, 20, "%.4s %.4s %.4s %.4s", hex, hex + 4, hex + 8, hex + 12);
}

bool Util::kbhit() {
  termios old_attr{};
  const bool tty = tcgetattr(STDIN_FILENO, &old_attr) == 0;
  if (tty) {
    termios raw = old_attr;
    // Without canonical mode a key is readable before Enter is pressed; without echo it does not
    // appear on the screen.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  const int old_flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  // Non-blocking mode makes getchar return EOF at once when no key is waiting.
  fcntl(STDIN_FILENO, F_SETFL, old_flags | O_NONBLOCK);
  const int c = std::getchar();
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &old_attr);
  fcntl(STDIN_FILENO, F_SETFL, old_flags);
  if (c != EOF) {
    // The key is pushed back, so the next read from stdin still receives it.
    std::ungetc(c, stdin);
    return true;
  }
  // The empty read leaves an end or error mark on stdin, which could make later reads fail.
  std::clearerr(stdin);
  return false;
}

// The result comes from malloc and belongs to the caller; it is null when the allocation fails.
my_tm* FT_Monitor::get_now_tm(FILE* out) {
  (void)out;  // every caller passes none and nothing is printed
  timeval tv{};
  gettimeofday(&tv, nullptr);
  my_tm* now = static_cast<my_tm*>(std::malloc(sizeof(my_tm)));
  if (!now) return nullptr;
  time_t t = tv.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  now->sec = static_cast<int64_t>(mktime(&local));
  now->msec = tv.tv_usec / 1000;
  return now;
}

void Util::show_results_AA(int status) {
  static const char* const ng[] = {
      "#####################\n",  " *       *    *****  \n", " **      *   **   * \n",
      " * *     *  **      \n",   " *  *    *  *       \n",  " *   *   *  *    ***\n",
      " *    *  *  *      *\n",   " *     * *  **     *\n",  " *      **   **   **\n",
      " *       *    ***** \n",   "#####################\n"};
  static const char* const good[] = {
      "######################################\n", "  *****     ****      ****    ******\n",
      " **   *    **   **   **   **  *    **\n",   "**        **     *  **     *  *     **\n",
      "*         *      ** *      ** *      *\n",   "*    ***  *      ** *      ** *      *\n",
      "*      *  *      ** *      ** *      *\n",   "**     *  **     *  **     *  *     **\n",
      " **   **   **   **   **   **  *    **\n",   "  *****     ****      ****    ****** \n",
      "######################################\n"};
  // Status 0 selects the failure banner, any other value the good one. Both tables have 11 rows,
  // the bound of the loop below.
  const char* const* rows = status == 0 ? ng : good;
  output_mes(status == 0 ? "Error! Function Test Finished abnormally.\n" : "Function Test Finished.\n");
  for (int i = 0; i < 11; ++i) output_mes("%s", rows[i]);
}

FILE* Util::handle_qf_log(int mode, int card) {
  if (mode == 0) {
    // An open stream is returned as it is; card matters only when a file is opened.
    if (qf_log_) return qf_log_;
    char name[512];
    std::snprintf(name, sizeof name, "%s/ft_kx%d.log", qf_log_dir.c_str(), card);
    qf_log_name_ = name;
    std::string why;
    qf_log_ = kxout::open_append(name, &why);
    if (!qf_log_) {
      if (!why.empty()) std::fprintf(stderr, "DRK: [Error] %s\n", why.c_str());
      std::fprintf(stderr, "ファイルのオープンに失敗しました．\n");
      return nullptr;
    }
    std::fprintf(qf_log_, "\n%s\n", std::string(64, '#').c_str());
    std::fprintf(qf_log_, " dralk Rev.%s: Sim started on ", "0.80");
    time_t t = std::time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    std::fprintf(qf_log_, "%02d/%02d/%04d at %02d:%02d:%02d\n", local.tm_mday, local.tm_mon + 1,
                 local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    // The array is zero-filled and one byte longer than the length passed on, so a cut host name
    // still ends in a null.
    char host[129] = {};
    gethostname(host, 128);
    std::fprintf(qf_log_, " Host        :   %s\n", host);
    std::fprintf(qf_log_, "%s\n", std::string(66, '#').c_str());
    return qf_log_;
  }
  if (!qf_log_) return nullptr;
  // Closing flushes the buffered text to disk. The file is reopened for appending only up to
  // 104857600 bytes (100 MiB); above that the result is null.
  std::fclose(qf_log_);
  qf_log_ = nullptr;
  struct stat st{};
  if (stat(qf_log_name_.c_str(), &st) == 0 && st.st_size <= 104857600) {
    std::string why;
    qf_log_ = kxout::open_append(qf_log_name_, &why);
    if (!qf_log_ && !why.empty()) std::fprintf(stderr, "DRK: [Error] %s\n", why.c_str());
  }
  return qf_log_;
}

// Returns 1 for a stop and 0 otherwise. A file that cannot be opened also gives 1, and the last
// COMMAND line decides.
int Util::check_int_file(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    output_err("DRK: [Error] cannot open interrupt file %s\n", path);
    return 1;
  }
  int result = 0;
  char line[200];
  while (std::fgets(line, sizeof line, f)) {
    std::string text;
    for (const char* p = line; *p && *p != '\n'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == ' ' || c == '\t' || c == 0xE3 || c == 0x80) continue;
      text.push_back(*p);
    }
    // A line longer than the buffer continues in the next read: skip its rest.
    if (!std::strchr(line, '\n') && !std::feof(f)) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    const std::vector<std::string> parts = split(text, "=");
    if (!parts.empty() && parts[0] == "COMMAND") result = parts.size() > 1 && parts[1] == "STOP";
  }
  std::fclose(f);
  return result;
}
