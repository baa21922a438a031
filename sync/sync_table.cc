#include "sync/sync_table.h"

#include <array>

namespace ev {

namespace {

using F = FileSide;
using S = ServerSide;
using A = Action;

struct Row {
  FileSide file;
  ServerSide server;
  // By Prefer: kBoth, kLocal, kServer.
  std::array<Decision, 3> by_prefer;
};

constexpr Decision kNothing{A::kNothing};
constexpr Decision kToFile{A::kToFile};
constexpr Decision kToServer{A::kToServer};
constexpr Decision kDeleteInFile{A::kDeleteInFile};
constexpr Decision kDeleteOnServer{A::kDeleteOnServer};
constexpr Decision kForget{A::kForget};
// A conflict: both kept, the side that deleted it given the other's version.
constexpr Decision kKeepBoth{A::kKeepBoth, true};
constexpr Decision kSentAgain{A::kToServer, true};
constexpr Decision kBackIntoFile{A::kToFile, true};

constexpr Row kTable[] = {
    // An item of the last sync.
    {F::kUnchanged, S::kUnchanged, {kNothing, kNothing, kNothing}},
    {F::kUnchanged, S::kEtagOnly, {kNothing, kNothing, kNothing}},
    {F::kUnchanged, S::kChanged, {kToFile, kToFile, kToFile}},
    {F::kUnchanged, S::kDeleted, {kDeleteInFile, kDeleteInFile, kDeleteInFile}},
    {F::kChanged, S::kUnchanged, {kToServer, kToServer, kToServer}},
    {F::kChanged, S::kEtagOnly, {kToServer, kToServer, kToServer}},
    {F::kChanged, S::kChanged, {kKeepBoth, kToServer, kToFile}},
    {F::kChanged, S::kDeleted, {kSentAgain, kToServer, kDeleteInFile}},
    {F::kDeleted, S::kUnchanged, {kDeleteOnServer, kDeleteOnServer, kDeleteOnServer}},
    {F::kDeleted, S::kEtagOnly, {kDeleteOnServer, kDeleteOnServer, kDeleteOnServer}},
    {F::kDeleted, S::kChanged, {kBackIntoFile, kDeleteOnServer, kToFile}},
    {F::kDeleted, S::kDeleted, {kForget, kForget, kForget}},
    // A new item: on one side, or on both alike (a first sync pairs them).
    {F::kAdded, S::kNone, {kToServer, kToServer, kToServer}},
    {F::kNone, S::kAdded, {kToFile, kToFile, kToFile}},
    {F::kAdded, S::kAdded, {kNothing, kNothing, kNothing}},
};

}  // namespace

std::optional<Decision> decide(FileSide file, ServerSide server, Prefer prefer) {
  for (const Row& row : kTable)
    if (row.file == file && row.server == server)
      return row.by_prefer[static_cast<std::size_t>(prefer)];
  return std::nullopt;
}

}  // namespace ev
