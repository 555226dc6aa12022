// Loading a shared library at run time and resolving its exports by name, as a host program loads
// a pass-thru driver.
#pragma once

#include <memory>
#include <string>

namespace platform {

class Library {
 public:
  // An export as Resolve returns it; cast it to the export's real function type before calling.
  using Symbol = void (*)();

  Library();
  ~Library();  // Unloads a library that is still loaded.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at `path`, a file-system path as the operating system names it (no drive
  // mapping: on Linux a native path, on Windows any path LoadLibrary takes, in UTF-8). The
  // library's own start-up (its constructors, or DllMain) runs on the calling thread inside this
  // call, so windows it creates belong to that thread. Blocks for as long as that start-up takes.
  // False when the library cannot be loaded, or when this object holds one already; Error() then
  // says why. Any thread.
  bool Load(const char* path);

  // The export `name`, or nullptr when the library has no such export or none is loaded
  // (Error() then says why). Never blocks. Any thread.
  Symbol Resolve(const char* name);

  // Runs the library's shutdown on the calling thread and unloads it; its exports are invalid
  // afterwards. Does nothing when none is loaded.
  void Unload();

  bool IsLoaded() const;

  // What the last failed Load or Resolve of this object reported, in the system's words.
  const std::string& Error() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
