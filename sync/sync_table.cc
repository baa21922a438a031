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
  // Both ways, by Prefer: kBoth, kLocal, kServer.
  std::array<Decision, 3> by_prefer;
  Decision one_way;  // from the server to the file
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
constexpr Decision kLetGo{A::kLetGo};
constexpr Decision kLetGoToFile{A::kLetGoToFile};

constexpr Row kTable[] = {
    // An item of the last sync.
    {F::kUnchanged, S::kUnchanged, {kNothing, kNothing, kNothing}, kNothing},
    {F::kUnchanged, S::kEtagOnly, {kNothing, kNothing, kNothing}, kNothing},
    {F::kUnchanged, S::kChanged, {kToFile, kToFile, kToFile}, kToFile},
    {F::kUnchanged, S::kDeleted, {kDeleteInFile, kDeleteInFile, kDeleteInFile}, kDeleteInFile},
    {F::kChanged, S::kUnchanged, {kToServer, kToServer, kToServer}, kLetGo},
    {F::kChanged, S::kEtagOnly, {kToServer, kToServer, kToServer}, kLetGo},
    {F::kChanged, S::kChanged, {kKeepBoth, kToServer, kToFile}, kLetGoToFile},
    {F::kChanged, S::kDeleted, {kSentAgain, kToServer, kDeleteInFile}, kLetGo},
    {F::kDeleted, S::kUnchanged, {kDeleteOnServer, kDeleteOnServer, kDeleteOnServer}, kLetGo},
    {F::kDeleted, S::kEtagOnly, {kDeleteOnServer, kDeleteOnServer, kDeleteOnServer}, kLetGo},
    {F::kDeleted, S::kChanged, {kBackIntoFile, kDeleteOnServer, kToFile}, kToFile},
    {F::kDeleted, S::kDeleted, {kForget, kForget, kForget}, kForget},
    // A new item: on one side, or on both alike (a first sync pairs them). One way, a record
    // new in the file stays there alone.
    {F::kAdded, S::kNone, {kToServer, kToServer, kToServer}, kNothing},
    {F::kNone, S::kAdded, {kToFile, kToFile, kToFile}, kToFile},
    {F::kAdded, S::kAdded, {kNothing, kNothing, kNothing}, kNothing},
};

}  // namespace

std::optional<Decision> decide(FileSide file, ServerSide server, Prefer prefer, Ways ways) {
  for (const Row& row : kTable)
    if (row.file == file && row.server == server)
      return ways == Ways::kFromServer ? row.one_way
                                       : row.by_prefer[static_cast<std::size_t>(prefer)];
  return std::nullopt;
}

}  // namespace ev
