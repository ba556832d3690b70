// Bodies: the commands another command runs while it works (the blocks of
// resampling, consensus estimation and sectorial searches; the bodies of the
// rearrangement loops and of the iterations over trees and reconstructions;
// loops, procedure files and a C script's vuk() run inside whatever runs
// them). The command that runs a body opens a scope for as long as it may run
// it, saying what the body runs on and what it gives back when it ends; a
// command inside that would replace or lay out again something a running body
// holds is refused before it changes anything, naming the body's command.
#pragma once

enum body_hold : unsigned {
    // The body runs on the data in memory (its taxa, characters, layout and
    // trees of the data): no data set may be read, erased or laid out again,
    // nor the arena made anew, until the body ends.
    body_runs_on_data = 1u << 0,
    // The body's command keeps memory of its own in the arena above the data
    // and gives it back when it ends: nothing that must outlive the body (the
    // character names, the constraints) may be laid out in the arena meanwhile,
    // where the body's end would take it or the layout would take the body's.
    body_gives_back_arena = 1u << 1,
};

// A running body, from the moment its command may run it to its end (also
// when an error ends it). Scopes nest as their commands do.
class body_scope {
public:
    explicit body_scope(unsigned holds);
    ~body_scope();
    body_scope(const body_scope&) = delete;
    body_scope& operator=(const body_scope&) = delete;

    unsigned holds() const { return holds_; }
    const char* owner() const { return owner_; }
    const body_scope* outer() const { return outer_; }

private:
    unsigned holds_;
    char owner_[32];                      // the command that runs the body
    body_scope* outer_;
};

// The innermost running body that holds any of what, or null.
const body_scope* body_holding(unsigned what);

// Refuses the running command when a running body holds any of what:
// "Cannot change THING with "COMMAND" inside the commands of "OWNER"". The
// output is switched on first (blocks run silenced).
void refuse_in_body(unsigned what, const char* thing);
