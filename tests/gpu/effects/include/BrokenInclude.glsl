float brokenValue()
{
    return undeclaredName;
}
