#include "app/TickObserver.h"

TickObserver::~TickObserver() = default;
