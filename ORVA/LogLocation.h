// The location text of a diagnostic line: "Class::Method (L<line>) :".
#pragma once

#define ORVA_LOCATION_STR2(x) #x
#define ORVA_LOCATION_STR(x) ORVA_LOCATION_STR2(x)
#define LOCATION(function) function " (L" ORVA_LOCATION_STR(__LINE__) ") :"
