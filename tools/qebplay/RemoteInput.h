#pragma once
// What the info, render and play commands need to take a recording from
// an address (http:, https:, and the ksfhttp:/ksfhttps: forms the desktop
// hands over): telling an address from a file name, the options --user
// NAME and --password-stdin, the password (asked for on the terminal
// without echo, or read from standard input; never taken from the command
// line), and, for info and render, the opening run on a thread of its own
// whose loop goes on delivering the download while the command reads the
// recording. (play opens through its document, on its own loop.)
//
// The certificate authorities of the `CAFile` setting are trusted besides
// the system's.
//
// Threads: Open from the command's thread; the opening and every download
// event run on the object's loop thread. A decoder Open gave must be
// destroyed before the object.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ArgumentReader.h"
#include "platform/LoopDispatcher.h"
#include "remote/URLOpener.h"

class AudioDecoder;
class CReleaseModeDebug;
class RemoteDecoderFactory;

class RemoteInput {
 public:
  struct Credentials {
    std::string user;  // empty: none
    bool passwordStdin = false;
  };

  // http:, https:, ksfhttp: or ksfhttps: at the start (any letter case).
  static bool IsAddress(const std::string& text);
  // When the reader's current argument is --user or --password-stdin,
  // takes it (and its value) and answers true; *why then says what is
  // wrong, or stays empty. False for any other argument.
  static bool TakeOption(ArgumentReader& reader, Credentials* credentials, std::string* why);
  // What is wrong with the options for this file (empty: nothing):
  // credentials for a local file, --password-stdin without --user.
  static std::string CheckOptions(const Credentials& credentials, const std::string& file);
  // The opening's options: the user and the password (from the terminal
  // or standard input) and the CAFile setting. False with *why when the
  // password cannot be had.
  static bool MakeOptions(const Credentials& credentials, URLOpener::Options* options,
                          std::string* why);

  explicit RemoteInput(CReleaseModeDebug* logger);
  ~RemoteInput();
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  // Opens the address and waits for the outcome: the decoder, or null
  // with *why. log (may be empty) gets the opening's texts.
  std::unique_ptr<AudioDecoder> Open(const std::string& address, RemoteDecoderFactory& factory,
                                     const URLOpener::Options& options, std::string* why,
                                     URLOpener::LogSink log = {});

 private:
  CReleaseModeDebug* logger_;
  LoopDispatcher loop_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};
