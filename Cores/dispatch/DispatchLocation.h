// Location texts of log lines in the style "CClass::Method (L123) :", for lines whose place the
// code itself names.
#pragma once

#define ORVA_DISPATCH_STR2(x) #x
#define ORVA_DISPATCH_STR(x) ORVA_DISPATCH_STR2(x)
#define DISPATCH_LOCATION(cls, method) cls "::" method " (L" ORVA_DISPATCH_STR(__LINE__) ") :"
