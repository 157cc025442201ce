// Prints the names that FindFirstFileA/FindNextFileA yield for DIR\*.cv,
// one a line, in their order: what the Windows program will see.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    WIN32_FIND_DATAA data;
    HANDLE handle = FindFirstFileA((std::string(argv[1]) + "\\*.cv").c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    do
        printf("%s\n", data.cFileName);
    while (FindNextFileA(handle, &data));
    FindClose(handle);
    return 0;
}
