// Help texts of the commands.
#pragma once

void docomhlp();
