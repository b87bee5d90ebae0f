#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

int main()
{
    std::int32_t value = 3450;
    std::int32_t* const valuePtr = &value;

    // A stream that has failed skips every later write. So after each line its
    // state is noted and cleared, and all eight lines are tried even when the
    // first one fails.
    bool writeFailed = false;

    // std::endl rather than '\n': it flushes, so each line leaves the program
    // the moment it is written and a reader on a pipe sees it at once.
    std::cout << value << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    std::cout << *valuePtr << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    *valuePtr = 10;

    std::cout << *valuePtr << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    std::cout << value << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    value = 99312;

    std::cout << value << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    std::cout << *valuePtr << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    std::cout << static_cast<const void*>(&value) << std::endl;
    writeFailed = writeFailed || std::cout.fail();
    std::cout.clear();

    std::cout << static_cast<const void*>(valuePtr) << std::endl;
    writeFailed = writeFailed || std::cout.fail();

    if (writeFailed) {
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
