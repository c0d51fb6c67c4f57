#include "farming/farm.hpp"
