#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

int main()
{
    std::int32_t value = 3450;
    // The const after the * fixes the pointer, not the integer: valuePtr
    // points at value for good, and value can still be changed through it.
    std::int32_t* const valuePtr = &value;

    // std::endl rather than '\n': it flushes, so each line leaves the program
    // the moment it is written and a reader on a pipe sees it at once.
    std::cout << value << std::endl;
    std::cout << *valuePtr << std::endl;

    *valuePtr = 10;
    std::cout << *valuePtr << std::endl;
    std::cout << value << std::endl;

    value = 99312;
    std::cout << value << std::endl;
    std::cout << *valuePtr << std::endl;

    // As a const void*, << writes the address itself. A char* in its place
    // would be taken for a C string, and the characters it points at written.
    std::cout << static_cast<const void*>(&value) << std::endl;
    std::cout << static_cast<const void*>(valuePtr) << std::endl;

    // Checked once, after a flush, so that a line still held in the buffer is
    // tried too. After a failed write the stream writes nothing more, so
    // whatever got out is the start of the output, with no line missing.
    std::cout.flush();
    if (!std::cout) {
        const int reason = errno;
        std::cerr << "Lat_ampersand-00: cannot write to standard output";
        if (reason != 0) {
            std::cerr << ": " << std::strerror(reason);
        }
        std::cerr << std::endl;
        return 1;
    }
    return 0;
}
