/*
 * Hands the command line to RunTarmina, whose result becomes the exit code.
 */
#include "app/startup.h"

int main(int argc, char* argv[])
{
    return RunTarmina(argc, argv);
}
