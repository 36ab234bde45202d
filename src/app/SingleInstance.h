#pragma once
// One player per user: the first launch holds a lock file and listens on
// a local socket, both in a folder of its own under $XDG_RUNTIME_DIR
// ("qebplayer", mode 0700; without that variable /tmp/qebplayer-UID,
// which must be the user's own and private). A later launch finds the
// lock taken, hands its working folder and arguments to the running
// instance (InstanceMessage), waits for its answer and ends. The lock is
// let go by the system when the process ends, so a crashed instance never
// blocks the next start; its stale socket is replaced.
//
// The socket accepts only the same user (the folder's mode, the socket's
// mode and the peer's credentials).
//
// Threads: the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr int kHandOverTimeoutMs = 5000;
  static constexpr const char* kLockName = "instance.lock";
  static constexpr const char* kSocketName = "instance.socket";

  enum class Claim {
    kFirst,    // this process is the instance; Listen next
    kRunning,  // another instance runs: HandOver
    kFailed,   // no private folder or lock: run alone
  };

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // The private folder (created when missing); empty with *error when it
  // cannot be had or is not private.
  static std::string Folder(std::string* error);
  // Takes the lock (kept until the process ends).
  static Claim ClaimInstance(const std::string& folder, std::string* error);
  // Sends the request to the running instance and waits for its answer.
  static bool HandOver(const std::string& folder, const std::string& workingFolder,
                       const std::vector<std::string>& arguments, int timeoutMs,
                       std::string* error);

  // Listens on the folder's socket (replacing a stale one).
  bool Listen(const std::string& folder, QString* error);

 signals:
  // A second launch asked to open these (in its working folder); empty
  // arguments: just show the window.
  void OpenRequested(const QStringList& arguments, const QString& workingFolder);

 private:
  void Accept();
  void Read(QLocalSocket* socket);

  QLocalServer* server_ = nullptr;
  std::map<QLocalSocket*, QByteArray> pending_;
};
