#include "Readers.h"
namespace vesk::accuracy::lines
{
void scoreSections (Tally&, const Options&) {}
}
