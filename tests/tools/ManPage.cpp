// Prints the man page that the option table gives. packaging/zentrel.1 holds it; regenerate that
// file after changing the table:  build-tests/tests/ZentrelManPage > packaging/zentrel.1
#include "app/CommandLine.h"

#include <cstdio>

int main()
{
    std::fputs (CommandLine::getManPage().toRawUTF8(), stdout);
    return 0;
}
