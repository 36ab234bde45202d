#include "support/TestCertificates.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs a shell command with its output into log; true on exit status 0.
bool Run(const std::string& command, const std::string& log) {
  return std::system((command + " >>'" + log + "' 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

}  // namespace

bool TestCertificates::Make(const std::string& folder, const std::string& name,
                            TestCertificates* made, std::string* why) {
  const std::string base = folder + "/" + name;
  const std::string log = base + "-openssl.log";
  const std::string ext = base + "-ext.cnf";
  {
    std::ofstream out(ext);
    out << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
        << "basicConstraints=critical,CA:FALSE\n"
        << "keyUsage=critical,digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const bool ok =
      Run("openssl req -x509" + key + " -keyout " + Quoted(base + "-ca.key") + " -out " +
              Quoted(base + "-ca.pem") + " -days 2 -subj '/CN=QEB test authority " + name +
              "' -addext 'basicConstraints=critical,CA:TRUE'" +
              " -addext 'keyUsage=critical,keyCertSign,cRLSign'",
          log) &&
      Run("openssl req" + key + " -keyout " + Quoted(base + "-server.key") + " -out " +
              Quoted(base + "-server.csr") + " -subj '/CN=127.0.0.1'",
          log) &&
      Run("openssl x509 -req -in " + Quoted(base + "-server.csr") + " -CA " +
              Quoted(base + "-ca.pem") + " -CAkey " + Quoted(base + "-ca.key") +
              " -CAcreateserial -days 2 -extfile " + Quoted(ext) + " -out " +
              Quoted(base + "-server.pem"),
          log);
  if (!ok) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    *why = "openssl failed: " + s.str();
    return false;
  }
  made->ca = base + "-ca.pem";
  made->server = base + "-server.pem";
  made->key = base + "-server.key";
  return true;
}
