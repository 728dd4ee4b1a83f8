#pragma once
// Numeric resource identifiers shared by the resource script and the code.

#define IDI_APPLICATION_ICON 1
