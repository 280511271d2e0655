/* A short engine demo: prints what the engine computed. */
#include <stdio.h>
#include "pherin.h"

int main(void)
{
    printf("%s\n", pherin_library_version());
    return 0;
}
