// Test helper: a small certificate authority made by the openssl program in a temporary folder.
//
// make_ca() writes ca.key/ca.pem (a self-signed P-256 CA); issue() writes <name>.key/<name>.pem,
// a certificate for a common name signed by the CA (a P-256 key unless key_kind says otherwise),
// with optional subjectAltName entries
// ("IP:127.0.0.1,DNS:h.example.lan") and a validity in days (negative: already expired).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "host/winpath.h"
#include "testing/temp_dir.h"

class test_ca {
public:
    test_ca() { ok_ = make_ca(); }
    bool ok() const { return ok_; }
    const temp_dir& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Makes the CA's folder this host's C: with "C:\\certs" holding a server certificate the CA
    // issues for srv.example.lan and both loopback addresses (cert.pem, key.pem, chain.pem).
    bool install_server_certs() {
        if (!ok_ || !issue("srv", "srv.example.lan", "IP:127.0.0.1,IP:::1")) return false;
        winpath::set_drive_c(dir_.path());
        std::filesystem::create_directory(file("certs"));
        for (auto [from, to] : {std::pair{"ca.pem", "chain.pem"}, {"srv.pem", "cert.pem"}, {"srv.key", "key.pem"}})
            std::filesystem::copy_file(file(from), file(std::string("certs/") + to));
        return true;
    }

    bool issue(const std::string& name, const std::string& cn, const std::string& san = "", int days = 30) {
        std::string ext = file(name + ".ext");
        {
            std::ofstream e(ext);
            e << "basicConstraints=CA:FALSE\n";
            if (!san.empty()) e << "subjectAltName=" << san << "\n";
        }
        return run("openssl req -newkey " + key_kind + " -nodes -keyout '" + file(name + ".key") +
                   "' -out '" + file(name + ".csr") + "' -subj '/CN=" + cn + "'") &&
               run("openssl x509 -req -in '" + file(name + ".csr") + "' -CA '" + file("ca.pem") + "' -CAkey '" +
                   file("ca.key") + "' -set_serial " + std::to_string(++serial_) + " -out '" + file(name + ".pem") +
                   "' -days " + std::to_string(days) + " -extfile '" + ext + "'");
    }

    // The key of the certificates issued next (openssl req -newkey).
    std::string key_kind = "ec -pkeyopt ec_paramgen_curve:P-256";

    // Runs a shell command quietly; whether it exited 0.
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    // Runs a shell command; its standard output and error into `out`; whether it exited 0.
    bool run_out(const std::string& cmd, std::string& out) const {
        bool ok = std::system((cmd + " >'" + file("run.out") + "' 2>&1").c_str()) == 0;
        out = dir_.read("run.out");
        return ok;
    }

private:
    bool make_ca() {
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + file("ca.key") +
                   "' -out '" + file("ca.pem") + "' -days 3650 -subj '/CN=Test CA'");
    }
    temp_dir dir_;
    bool ok_ = false;
    int serial_ = 100;
};
