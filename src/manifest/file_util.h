#pragma once

// Free functions every subsystem uses for files, paths and small texts. Paths are UTF-8 with "/"
// separators; "\" is accepted on input and turned into "/". Safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace arden {

struct FileDigest {
  std::string md5;  // 32 lower-case hex characters
  int64_t size = 0;
};

// MD5 of a whole file, streamed in large chunks. False when the file cannot be opened or read.
bool fileMd5(const std::string& path, FileDigest& out);
// MD5 of a byte string, as 32 lower-case hex characters.
std::string md5Hex(std::string_view bytes);
// Empties the outputs, hashes the file, and compares the digest text byte for byte.
bool fileMatchesMd5(const std::string& path, const std::string& expected, FileDigest& out);

bool readWholeFile(const std::string& path, std::string& text);
enum class FileSync { Flush, None };
// Writes through a uniquely named temporary file in the same folder and renames it over the
// target, so a crash leaves the old or the new content and concurrent writers never mix. The
// target keeps its mode; a new file is created 0644. FileSync::None skips the flush to disk, for
// files whose loss after a power cut only costs work. False when the folder cannot be written.
bool writeWholeFile(const std::string& path,
                    std::string_view text,
                    FileSync sync = FileSync::Flush);

// False for an empty text or any reader error; errors receives the reader's messages.
bool parseJson(std::string_view text, Json::Value& out, std::string& errors);
bool readJsonFile(const std::string& path, Json::Value& out, std::string& errors);
// Tab indentation, sorted members (jsoncpp keeps object members sorted).
std::string jsonFileText(const Json::Value& value);
// Compact text with raw UTF-8, for request bodies.
std::string compactJsonText(const Json::Value& value);
bool writeJsonFile(const std::string& path, const Json::Value& value);

void writeStringList(const std::string& path, const std::vector<std::string>& list);
bool readStringList(const std::string& path, std::vector<std::string>& out);

// Separators become "/"; with trailingSeparator one "/" is appended unless the path already ends
// with a separator, without it every trailing separator is removed.
std::string normalisePath(std::string_view path, bool trailingSeparator);
// Splits at the last separator unless it is the first character. False for an empty path.
bool splitPath(std::string_view path, std::string& folder, std::string& name);
std::string joinPath(std::string_view folder, std::string_view name);
// Creates every prefix of the path that ends at a separator, then the path. Existing folders are
// fine. False for an empty path or when the final folder does not exist afterwards.
bool createFolderChain(const std::string& path);
// Removes a folder and everything below it, read-only files included. Never follows symlinks.
void deleteTree(const std::string& path);
bool isDirectory(const std::string& path);
bool fileExists(const std::string& path);
// Appends folder + "/" + relative name of every regular file below folder: a folder's own files
// first, then each sub-folder whose name is not excluded (at every depth). Returns the count, or
// -1 when the folder cannot be listed.
int64_t listFilesRecursive(const std::string& folder,
                           std::vector<std::string>& out,
                           const std::vector<std::string>& excludedNames = {});
// Removes the temporaries that writes killed midway left below folder (sub-folders with an
// excluded name untouched) and returns how many went. Only marked temporary names are touched.
int removeLeftoverTemporaries(const std::string& folder,
                              const std::vector<std::string>& excludedNames = {});
// Names of the direct sub-folders, or -1 when the folder cannot be listed.
int listSubfolders(const std::string& folder, std::vector<std::string>& out);

// Empty parts between delimiters are kept; an empty tail after the last delimiter is not.
int splitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& parts);
// "%02d:%02d:%02d" of hours, minutes and seconds.
std::string formatDuration(int64_t seconds);
// "%5.2fKB" / "%5.2fM" / "%5.2fG", single precision.
std::string formatSize(int64_t bytes);

// Moves a file into place: rename when possible, otherwise copy to a temporary name beside the
// target and rename that, so the target is never left truncated.
bool moveFileReplacing(const std::string& from,
                       const std::string& to,
                       std::string* error = nullptr);

}  // namespace arden
