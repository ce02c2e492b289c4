// Holds Wine's desktop for a whole test run. Wine closes the desktop a
// moment after the last program on it ends and starts it again for the next;
// a program that starts meanwhile waits for it, tens of seconds.
#include <windows.h>

int main(void) {
  GetDesktopWindow();
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
