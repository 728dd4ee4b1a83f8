// A DLL of resources only (russian_skin.rc), loaded by the tests as a data file.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
