// Reading YAML text into node trees, one document at a time.
//
//   yaml::DocumentReader reader(text);
//   for (;;) {
//     TT_ASSIGN_OR_RETURN(std::optional<yaml::Node> doc, reader.Next());
//     if (!doc) break;  // end of the stream
//     ...               // decode *doc before the next document is even scanned
//   }
//
// Syntax errors, and documents that nest too deep or whose aliases expand too far, fail with a
// LoadError that carries the 1-based line and column of the problem.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

// Collections may nest this deep, aliases included; deeper documents fail to load.
inline constexpr int kMaxDepth = 1000;
// What the aliases of one document may add in total, counted in nodes and in scalar bytes
// (an alias adds the full size of the node it names, aliases inside it included).
inline constexpr size_t kMaxAliasNodes = 100'000;
inline constexpr size_t kMaxAliasBytes = 16 << 20;

// A document could not be loaded. Message: "yaml: line L: <problem>".
class LoadError : public base::ErrorNode {
 public:
  LoadError(int line, int column, std::string problem);
  std::string Message() const override;

  // 1-based position of the problem.
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& problem() const { return problem_; }

 private:
  int line_;
  int column_;
  std::string problem_;
};

// Returned (by identity) when the stream holds something other than a document where a document
// or the end of the stream must come.
extern const base::Error kErrNotDocument;

class DocumentReader {
 public:
  explicit DocumentReader(std::string text);
  ~DocumentReader();
  DocumentReader(DocumentReader&&) noexcept;
  DocumentReader& operator=(DocumentReader&&) noexcept;

  // The root node of the next document (an empty document gives a null scalar), or nullopt at
  // the end of the stream. Errors: a LoadError, or kErrNotDocument. After an error every later
  // call returns the same error.
  base::Result<std::optional<Node>> Next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every document of text.
base::Result<std::vector<Node>> LoadAll(std::string text);

}  // namespace yaml
