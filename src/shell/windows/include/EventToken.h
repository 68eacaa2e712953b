// WebView2.h includes "EventToken.h"; MinGW-w64 ships it in lower case.
#include <eventtoken.h>
