#pragma once
// The window's choices for the copy that leaves the machine (compression,
// encryption and for whom) as the delivery and the restore use them, apart
// from the window.
#include <optional>
#include <string>
#include <vector>

#include "seal/sealed_file.h"

namespace ridola {

// The choices of the window's two lists, by index.
extern const char* const kCompressieKeuzes[3];     // "Geen", "Snel", "Sterk"
extern const char* const kVersleutelingKeuzes[3];  // "Geen", "Wachtwoordzin", "Sleutel"
// A new installation compresses ("Snel"); a settings file from before these
// choices keeps sending the backup as it is.
constexpr int kCompressieNieuw = 1;

struct TSealSettings {
  int compressie = 0;     // index in kCompressieKeuzes; another index: "Geen"
  int versleuteling = 0;  // index in kVersleutelingKeuzes; another index: "Geen"
  std::string wachtwoordzin;
  std::string sleutels;  // one or more "age1…", between blanks, commas or semicolons
};

// The recipients in the text. Throws ESealError when it holds none, or a word
// that is no recipient; that word is named by its place only, since a secret
// key pasted into the field must never reach a log line or a mail. (The
// texts write "age1...": the mail's character set has no ellipsis.)
std::vector<std::string> AgeRecipientsOf(const std::string& text);

// The encoding the settings ask for, without a pump. Throws ESealError for
// "Wachtwoordzin" without a passphrase and for "Sleutel" without usable
// recipients, before any work starts.
TSealOptions SealOptionsOf(const TSealSettings& settings);

// Whether the settings change the file at all.
bool SealsAnything(const TSealSettings& settings);

// The key field's text with every secret key ("AGE-SECRET-KEY-1…") in it
// replaced by its public key, or nothing when it holds none: the settings
// file must never keep a secret key pasted into the wrong field.
std::optional<std::string> PublicKeysOnly(const std::string& text);

// Writes the secret key as age-keygen does ("# created: …", "# public key:
// age1…", the key), readable by the user alone, under a temporary name that
// takes the file's name once it is on disk, replacing a file there. Throws
// std::runtime_error naming the file, never the key.
void WriteAgeIdentityFile(const std::string& path, const TAgeKeyPair& pair, const std::string& created);

}  // namespace ridola
