// The URL Standard's shared test data under Wine: the cases of unit_wpt.cpp, run by the Windows
// build of the parser over the Windows build of libidn2.
#include "unit_wpt.cpp"
