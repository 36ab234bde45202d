// qebplay devices [--output pulse|null] [--input]: lists the devices of an
// audio output, one a line: the device's number, its name (what `play
// --device` takes) and, where it differs, the back-end's own key for it
// (also accepted by `play --device`).
//
// Exit status 0, 1 when the output cannot be reached, 2 for wrong arguments.
// Main thread.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReader.h"
#include "CommandTable.h"
#include "platform/AudioOutput.h"

namespace {

constexpr const char* kUsage = "devices [--output pulse|null] [--input]";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

[[maybe_unused]] const bool kRegistered =
    CommandTable::Register({"devices", kUsage, "list the audio output devices", &Run});

int Usage(std::ostream& err, const std::string& why) {
  err << "qebplay devices: " << why << "\nusage: qebplay " << kUsage << '\n';
  return CommandTable::kExitUsage;
}

// Names come from the sound server: no control bytes reach the terminal.
std::string Printable(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return r;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string spec = "pulse";
  auto direction = AudioOutput::Direction::kOutput;
  ArgumentReader r(args);
  while (r.Next()) {
    if (r.IsHelp()) {
      out << "usage: qebplay " << kUsage << '\n';
      return CommandTable::kExitOk;
    } else if (r.Is("--output")) {
      if (!r.Value(&spec)) return Usage(err, MissingValue("--output", "pulse or null"));
      if (spec != "pulse" && spec != "null") {
        return Usage(err, WrongValue("--output", spec, "pulse or null"));
      }
    } else if (r.Is("--input")) {
      direction = AudioOutput::Direction::kInput;
    } else {
      return Usage(err, "unknown argument " + r.Current());
    }
  }
  std::string error;
  std::unique_ptr<AudioOutput> output = AudioOutput::Create(spec, &error);
  if (!output) {
    if (spec != "pulse") return Usage(err, error);
    err << "qebplay devices: " << error << '\n';
    return CommandTable::kExitFailure;
  }
  std::vector<AudioOutput::Device> devices;
  if (!output->Devices(direction, &devices, &error)) {
    err << "qebplay devices: " << Printable(error) << '\n';
    return CommandTable::kExitFailure;
  }
  for (const AudioOutput::Device& d : devices) {
    out << d.id << '\t' << Printable(d.name);
    if (!d.key.empty() && d.key != d.name) out << '\t' << Printable(d.key);
    out << '\n';
  }
  return CommandTable::kExitOk;
}

}  // namespace
