#pragma once
// A press's grant to the document it landed on, as browsers rule which scripts may open another program:
// for kMs after the user's press, the first connection link that document brings to the main frame (a link,
// a form, a server redirect of its navigation, its own script, a reply to its own request) is the user's,
// and uses the activation up. Documents are named by the view (a number that changes whenever the main
// frame holds a new document); one a navigation brings starts without an activation, so an ordinary click
// gives the next page nothing.

#include "client/core/clientexport.h"

#include <QElapsedTimer>

#include <cstdint>

namespace client::browser {

class KVMR_CLIENT_EXPORT Activation {
  public:
    static constexpr int kMs = 5000;

    // The user pressed on `document`: it holds an activation from now, whatever it held before.
    void grant(std::uint64_t document);
    // Whether `document` holds an activation that has neither lapsed nor been used; a yes uses it.
    bool use(std::uint64_t document);
    // The same, using nothing.
    bool active(std::uint64_t document) const;
    // Any activation is gone (a connection window has handed back: what was pressed while it ran was meant
    // for it).
    void clear();

  private:
    std::uint64_t document_ = 0;
    // Runs from the last press not used yet; invalid otherwise.
    QElapsedTimer since_;
};

} // namespace client::browser
