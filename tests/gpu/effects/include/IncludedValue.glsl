float includedValue()
{
    return 0.25 + float(__LINE__); // 3: the included file counts its own lines
}
