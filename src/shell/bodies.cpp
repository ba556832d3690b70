// The scopes of running bodies (shell/bodies.h): a stack threaded through the
// scopes themselves, which live in the frames of the commands that run the
// bodies, and the refusal of a command that would replace what one holds.
#include "shell/bodies.h"
#include "shell/errors.h"
#include "shell/shell_state.h"
#include "shell/state_block.h"
#include <cstdio>

#define BODIES_FILE_STATE(X, A) \
    X(state, body_scope*, innermost_body, nullptr)           /* the innermost running body, null at the command loop */
VUK_FILE_STATE(BODIES_FILE_STATE)
#undef BODIES_FILE_STATE

body_scope::body_scope(unsigned holds) : holds_(holds), outer_(innermost_body)
{
    snprintf(owner_, sizeof owner_, "%s", current_command ? current_command : "");
    innermost_body = this;
}

body_scope::~body_scope()
{
    // scopes end in the order they began (an error unwinds the frames that
    // hold them innermost first)
    innermost_body = outer_;
}

const body_scope* body_holding(unsigned what)
{
    for (const body_scope* b = innermost_body; b; b = b->outer())
        if (b->holds() & what) return b;
    return nullptr;
}

void refuse_in_body(unsigned what, const char* thing)
{
    const body_scope* b = body_holding(what);
    if (!b) return;
    silent = 0;
    myerr("Cannot change %s with \"%s\" inside the commands of \"%s\"", thing, current_command, b->owner());
}
