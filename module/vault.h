// The Oak Vault: a bank, stable and nursery for Vale's characters, as the
// program runs it. Everything reaches the caller through the door driver.
#pragma once

// The whole run: seed, start, rate, visit, menu, save, shut down, exit 0.
[[noreturn]] void RunSession();
