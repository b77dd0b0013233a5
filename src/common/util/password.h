// password: the text that carries a user's password for the server account.
//
// It adds the rules a password must meet, the hash-code form "enc{<40 hexadecimal digits>}" (the
// 20-byte hash code of the real password), and the stored form: a text of 80 characters written by
// the stored-password encoder (util/pwencode.h) is decoded when the password is made. A password
// made from a text never holds a hash-code form.
//
// Lengths are bytes of the UTF-8 text. The text is a secret: image() is for the encoder only, and
// masked() is what a log line shows. A plain value; one thread at a time.
#pragma once

#include "strings/ustring.h"
#include "util/hashcode.h"

class password : public ustring {
public:
    password() = default;
    explicit password(const ustring& text);
    explicit password(const char* text) : password(ustring(text)) {}

    // The message for the user from the first rule that fails, or "Password is valid".
    ustring check() const;
    bool isvalid() const;
    bool ishashform() const;
    // The text itself (no "enc{" at its start), the 40 digits of a well-formed hash-code form, or
    // "" for another text that begins with "enc{".
    ustring hashtext() const;
    // The hash code of 40 hexadecimal digits (hashtext); the null hash code, with an assertion,
    // for anything else.
    hashcode gethashcode() const;

    bool isnull() const { return empty(); }
    bool istooshort() const { return bytelength() < 6; }
    bool istoolong() const { return bytelength() >= 32; }
    bool isascii() const;
    bool hasletter() const;
    bool hasdigit() const;
    bool hasinvalidchar() const;

    // The password text itself (for the stored-password encoder only; never log it).
    ustring image() const { return ustring::format("%s", c_str()); }
    // "********" for any non-empty password, "" for none: what log lines show.
    ustring masked() const { return empty() ? ustring() : ustring("********"); }

    // Decodes an 80-character stored form in place (cluster-aware key, then the plain one).
    void decodestored();

private:
    bool wellformed_hashform() const;
};
