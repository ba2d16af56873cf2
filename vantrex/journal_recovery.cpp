// Recovery of interrupted runs: find every journal of the runs, verify them all, then finish
// or undo each run, the commit point's journal last.
#include "vantrex/journal_recovery.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "base/output.hpp"
#include "vantrex/journal_dir.hpp"

namespace vantrex::journal {
namespace {

// A directory the recovery looked at.
struct Seen {
  std::string path;
  std::optional<DirJournal> dir;  // nullopt: no such directory
  DirJournal::State state = DirJournal::State::kNone;
  bool current = false;  // one of the directories of the run that recovers
};

bool holds(const Seen& s, DirJournal::State state, const std::string& run) {
  return s.dir && s.state == state && s.dir->manifest().run == run;
}

bool hasManifest(const Seen& s) {
  return s.dir &&
         (s.state == DirJournal::State::kActive || s.state == DirJournal::State::kCommitted);
}

}  // namespace

base::Status Recover(const std::vector<std::string>& dirs, const std::vector<base::Dir>& held) {
  // Every directory with a journal, and those its journal names; all verified before any acts.
  std::deque<Seen> seen;
  std::deque<std::pair<std::string, bool>> queue;
  for (const std::string& d : dirs) queue.push_back({d, true});
  std::set<std::pair<dev_t, ino_t>> ids;
  while (!queue.empty()) {
    auto [path, current] = queue.front();
    queue.pop_front();
    bool known = false;
    for (Seen& s : seen) {
      if (s.path == path) s.current |= current, known = true;
    }
    if (known) continue;
    base::Result<std::optional<DirJournal>> opened = std::optional<DirJournal>();
    const auto in_hand = std::find_if(held.begin(), held.end(),
                                      [&](const base::Dir& h) { return h.path() == path; });
    if (in_hand != held.end()) {
      auto adopted = DirJournal::Adopt(*in_hand);
      if (!adopted) return base::Fail(adopted.error());
      *opened = std::move(*adopted);
    } else {
      opened = DirJournal::Open(path);
    }
    if (!opened) return base::Fail(opened.error());
    Seen& s = seen.emplace_back(Seen{path, std::move(*opened), DirJournal::State::kNone, current});
    // One directory by two paths (through a link) is looked at once.
    if (!s.dir || !ids.insert({s.dir->dev(), s.dir->ino()}).second) {
      if (s.dir) s.dir.reset(), s.path.clear();
      continue;
    }
    auto state = s.dir->Verify();
    if (!state) return base::Fail(state.error());
    s.state = *state;
    if (!hasManifest(s)) continue;
    const Manifest& m = s.dir->manifest();
    if (m.primary.empty()) {
      for (const std::string& member : m.members) queue.push_back({member, false});
    } else {
      queue.push_back({m.primary, false});
    }
  }
  auto find = [&](const std::string& path) -> Seen* {
    for (Seen& s : seen) {
      if (s.path == path) return &s;
    }
    return nullptr;
  };

  // What each journal needs: a journal whose commit point still holds its run's manifest is put
  // back; one whose commit point went is dropped. Only the run's own directories are acted on.
  struct Act {
    Seen* s;
    bool restore;
  };
  std::vector<Act> unfinished, secondaries, primaries, discards;
  std::set<std::string> acting_runs;
  for (Seen& s : seen) {
    if (s.current && hasManifest(s)) acting_runs.insert(s.dir->manifest().run);
  }
  for (Seen& s : seen) {
    if (!s.dir || s.state == DirJournal::State::kNone) continue;
    if (s.state == DirJournal::State::kUnfinished) {
      if (s.current) unfinished.push_back({&s, false});
      continue;
    }
    const Manifest& m = s.dir->manifest();
    if (!s.current && !acting_runs.contains(m.run)) continue;
    // A commit record goes after the journals it decided.
    if (s.state == DirJournal::State::kCommitted) {
      discards.push_back({&s, false});
      continue;
    }
    if (m.primary.empty()) {
      primaries.push_back({&s, true});
      continue;
    }
    const Seen* p = find(m.primary);
    const bool known = p != nullptr && p->dir && p->dir->dev() == m.primary_dev &&
                       p->dir->ino() == m.primary_ino &&
                       (holds(*p, DirJournal::State::kActive, m.run) ||
                        holds(*p, DirJournal::State::kCommitted, m.run));
    if (!known) {
      return base::Fail("refusing the journal " + s.dir->journalPath() +
                        ": it cannot tell whether its run committed, since " + m.primary +
                        ", which held the run's commit point, no longer holds that run's "
                        "journal. Nothing was changed. Look into it (kept/ holds the files the "
                        "interrupted run had kept, manifest lists them), move out what you "
                        "need, then discard it with: rm -rf " +
                        ShellQuote(s.dir->journalPath()));
    }
    secondaries.push_back({&s, holds(*p, DirJournal::State::kActive, m.run)});
  }

  std::vector<Created> created;
  // The directories whose removal is proven: those of the recovering run, and those that hold
  // a verified journal of their own of a run acted on (by their identity). A member that a
  // commit point lists is no proof: its directory is never changed on that word alone.
  std::map<std::string, std::optional<DirId>> run_paths;
  for (const std::string& d : dirs) run_paths.emplace(d, std::nullopt);
  for (const auto* list : {&secondaries, &primaries}) {
    for (const Act& a : *list) {
      run_paths[a.s->dir->path()] = DirId{a.s->dir->dev(), a.s->dir->ino()};
    }
  }
  // A directory that had entries when its journal was made existed before the run, whatever a
  // created record says.
  std::set<std::string> existed;
  auto act = [&](const Act& a) -> base::Status {
    DirJournal& d = *a.s->dir;
    if (!a.restore) return d.Drop();
    const Manifest& m = d.manifest();
    if (!m.kept.empty() || !m.dirs.empty() || !m.others.empty()) existed.insert(d.path());
    const std::vector<Created> made = m.created;
    if (auto restored = d.Restore(); !restored) return restored;
    created.insert(created.end(), made.begin(), made.end());
    base::WriteStderr("put back " + d.path() + " as it was before an interrupted run\n");
    return {};
  };
  // Only the directories of the runs: what the manifests say the run created, nothing else.
  // A directory that still holds a journal is left to it, and removed once that is done.
  std::set<std::string> removed;
  auto removeCreated = [&](const std::vector<Act>& pending) {
    for (const Act& a : pending) {
      const std::vector<Created>& made = a.s->dir->manifest().created;
      created.insert(created.end(), made.begin(), made.end());
    }
    for (const Created& c : created) {
      const auto run_path = run_paths.find(c.path);
      if (run_path != run_paths.end() && !existed.contains(c.path) && !removed.contains(c.path) &&
          RemoveCreated(c, run_path->second)) {
        removed.insert(c.path);
      }
    }
  };
  // The commit point's journal goes last: until then, every journal of its run finds it.
  for (const auto* list : {&unfinished, &secondaries, &primaries, &discards}) {
    for (const Act& a : *list) {
      if (auto done = act(a); !done) {
        return base::Fail("cannot put back " + a.s->dir->path() +
                          " after an interrupted run: " + done.error().message());
      }
    }
    if (list == &secondaries) removeCreated(primaries);
    if (list == &primaries) removeCreated({});
  }
  return {};
}

}  // namespace vantrex::journal
