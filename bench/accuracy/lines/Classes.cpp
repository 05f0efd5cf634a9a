#include "Readers.h"
namespace vesk::accuracy::lines
{
void scoreClasses (Tally&, const Options&) {}
}
