// "qnelsen": a consensus estimated from repeated quick searches.
#pragma once

void qnelsencom();
