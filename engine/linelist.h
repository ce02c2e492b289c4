#pragma once
// An ordered list of byte lines, read from and written to line text files.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bytes.h"

namespace quillet {

// Stands for an empty list: a saved list whose first line is this holds no
// entries.
inline constexpr char kPlaceholder[] = "No files added";

class LineList {
 public:
  LineList();
  ~LineList();
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;
  LineList(LineList&&) noexcept;
  LineList& operator=(LineList&&) noexcept;

  std::int32_t Count() const;
  // The view stays valid until the list is next changed.
  BytesView Strings(std::int32_t index) const;
  void Put(std::int32_t index, BytesView line);
  void Add(BytesView line);
  void Delete(std::int32_t index);
  void Clear();

  Bytes Text() const;             // every line followed by CR LF
  ByteCount TextLength() const;   // Text().size() without building it

  // Replaces the lines with those of the buffer, by the reading rules
  // (CR LF, CR, LF end a line; LF CR ends two; a NUL cuts the buffer).
  void SetBuffer(Bytes buffer);

  // Throws FileOpenError; on failure the list keeps its lines.
  void LoadFromFile(const Bytes& path);
  // Throws FileCreateError or StreamWriteError. Replaces the file safely
  // (see engine/safewrite.h); a path that is not a regular file is refused.
  void SaveToFile(const Bytes& path) const;


 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
