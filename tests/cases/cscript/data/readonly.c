/* Assigns 3 to ntax, which the script does not declare itself. */
int main() { ntax = 3; return 0; }
