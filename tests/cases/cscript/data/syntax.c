/* The declaration of x runs into the return statement without a semicolon. */
int main()
{
    int x = 1
    return x;
}
