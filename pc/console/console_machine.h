// The console as the machine sees it: start-up, shutdown, its keys'
// descriptor for the machine's waits, and its signals.
#pragma once

namespace pc {

// PC_CONSOLE, PC_KEYBOARD, PC_SCREEN, PC_CONSOLE_LOG; the terminal front
// end and its signal handling. Shutdown restores the terminal and writes
// the screen dump; it is safe to call more than once.
void ConsoleStartup();
void ConsoleShutdown();
// Descriptor the keyboard's input arrives on (-1 when none, or while the
// key queue is full), for the machine's waits.
int ConsoleWaitFd();
// SIGUSR1 asks for the screen dump.
void ConsoleSignalsStartup();
// Puts the terminal back from a signal handler.
void ConsoleEmergencyRestore();

}  // namespace pc
