#pragma once

#include <QString>
#include <exception>
#include <string>

// Base of the program's exceptions: an error that carries the message shown
// to the user. Modules derive their own classes (EParamStream, DMException, ...).
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}
    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};
