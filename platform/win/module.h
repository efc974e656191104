// Modules loaded by file name at run time (the LoadLibrary/GetProcAddress pair). Exports are plain
// names; a decorated standard-call name ("_fn@8") is looked up without its decoration.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// "_fn@8" -> "fn"; any other name unchanged.
std::string undecoratedName(std::string_view name);

class Module {
 public:
  Module() = default;
  // Loads the module; loaded() tells whether that worked, error() why not.
  explicit Module(const std::string& path);
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The address of an export, or null.
  void* symbol(std::string_view name) const;
  // Points entry at the export of that name; false when there is none.
  template <typename Fn>
  bool bind(Fn*& entry, std::string_view name) const {
    entry = reinterpret_cast<Fn*>(symbol(name));
    return entry != nullptr;
  }
  // Unloads the module; true when that worked (also when nothing was loaded).
  bool free();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace plat
