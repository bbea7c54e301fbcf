#pragma once

// Symbol visibility of the Varn libraries. Every library is built with hidden
// visibility; only what is marked with these macros is part of its interface.
#define VARN_FOUNDATION_API __attribute__((visibility("default")))
