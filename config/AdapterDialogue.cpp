#include "config/AdapterDialogue.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Log.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"

namespace {

// An answer longer than this is cut; the rest of its line is discarded.
constexpr size_t MAX_ANSWER_LENGTH = 4;

// One byte from the descriptor; empty at end of input or on a read error.
std::optional<char> ReadByte(int descriptor) {
  char byte;
  for (;;) {
    ssize_t count = read(descriptor, &byte, 1);
    if (count == 1)
      return byte;
    if (count < 0 && errno == EINTR)
      continue;
    return std::nullopt;
  }
}

struct TAnswer {
  std::string Text;        // at most MAX_ANSWER_LENGTH characters, line feed included when it fitted
  bool LineEnded = false;  // the line feed was read
};

// Reads like fgets with a buffer of MAX_ANSWER_LENGTH + 1, but without
// stdio's read-ahead. Empty at end of input before any character.
std::optional<TAnswer> ReadAnswer(int descriptor) {
  TAnswer answer;
  while (answer.Text.size() < MAX_ANSWER_LENGTH) {
    std::optional<char> byte = ReadByte(descriptor);
    if (!byte)
      break;
    answer.Text.push_back(*byte);
    if (*byte == '\n') {
      answer.LineEnded = true;
      break;
    }
  }
  if (answer.Text.empty())
    return std::nullopt;
  return answer;
}

void DiscardRestOfLine(int descriptor) {
  for (std::optional<char> byte = ReadByte(descriptor); byte && *byte != '\n'; byte = ReadByte(descriptor)) {
  }
}

bool TrySelection(TAgentConfig &config, const std::string &answer) {
  long number = atol(answer.c_str());
  return number > 0 && number <= INT_MAX && SelectAdapter(config, static_cast<int>(number));
}

}  // namespace

bool SelectAdapter(TAgentConfig &config, int number) {
  const std::string name = UsableAdapterName(number);
  if (name.empty())
    return false;
  try {
    config.SetAdapter(TNetworkAdapter(name));
  } catch (const std::runtime_error &) {
    // The device changed between listing and choosing (or carries an IPv4
    // address without a netmask): let the user choose again.
    return false;
  }
  return true;
}

void RunInterfaceDialogue(TAgentConfig &config, FILE *in, FILE *out) {
  ConsoleError("No interface specified\n");
  fprintf(out, "No interface specified.  The interfaces on this computer are:\n");
  if (ListAdapters(out) == 0) {
    fprintf(out, "No suitable interfaces installed!\n");
    fflush(out);
    throw std::runtime_error("Unable to continue");
  }
  int descriptor = fileno(in);
  for (;;) {
    fprintf(out, "\nEnter the number of the interface to use: ");
    fflush(out);
    std::optional<TAnswer> answer = ReadAnswer(descriptor);
    if (!answer)
      throw std::runtime_error("Unable to continue");
    if (TrySelection(config, answer->Text))
      break;
    if (!answer->LineEnded)
      DiscardRestOfLine(descriptor);
    fprintf(out, "Invalid selection.\n");
  }
  fflush(out);
}
