// tavu-config: checks a configuration file before you fly with it.
#include "checker.h"

int main(int argc, char **argv)
{
    return config_check_main(argc, argv, stdout);
}
